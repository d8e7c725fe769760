#pragma once
// Signing update packages into minisign signature files.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "facilities/updater/minisign.hpp"
#include "secret_key.hpp"

namespace tamlo::release {

// minisign's own default: "timestamp:<seconds>\tfile:<name>", with "\thashed" for a prehashed
// signature.
std::string default_trusted_comment(const std::filesystem::path& file,
                                    webshell::updater::SignatureAlgorithm algorithm,
                                    std::time_t now);

// Signs `file` and returns the text of its signature file. A prehashed signature streams the file
// through BLAKE2b-512; a legacy one reads it whole, since it covers the bytes themselves. The
// result is verified with the key's public half before it is returned.
[[nodiscard]] webshell::Result<std::string> sign_file(
    const SecretKey& key, const std::filesystem::path& file,
    webshell::updater::SignatureAlgorithm algorithm, std::string_view trusted_comment);

}  // namespace tamlo::release
