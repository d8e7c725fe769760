#pragma once
// Keys and signatures made by Debian's `minisign` tool, the independent peer that the update
// client's verification is tested against.

#include <filesystem>
#include <string>
#include <string_view>

namespace webshell::updater::testing {

inline constexpr const char* kMinisign = "/usr/bin/minisign";

struct MinisignKeyPair {
  std::filesystem::path public_key;  // the .pub file
  std::filesystem::path secret_key;  // unencrypted
  // The configured form of the public key: base64 of the .pub file's text.
  std::string configured() const;
};

// `minisign -G -W` in `directory`, files named `name`.pub and `name`.key.
MinisignKeyPair minisign_generate(const std::filesystem::path& directory, std::string_view name);

enum class MinisignMode { kPrehashed, kLegacy };

// Signs `file` with `minisign -S` (prehashed) or `-S -l` (legacy) and returns the signature file's
// text.
std::string minisign_sign(const MinisignKeyPair& key, const std::filesystem::path& file,
                          MinisignMode mode, std::string_view trusted_comment = "");

// `minisign -V`: whether `signature_file` verifies `file` with the public key file.
bool minisign_verifies(const std::filesystem::path& public_key, const std::filesystem::path& file,
                       const std::filesystem::path& signature_file);

std::string base64(std::string_view text);

}  // namespace webshell::updater::testing
