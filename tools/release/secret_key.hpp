#pragma once
// Release signing keys in minisign's file formats, so that keys made here work with the `minisign`
// tool and the other way round.
//
// A secret key file is an untrusted comment line and the base64 form of: "Ed" (signature
// algorithm), the key derivation algorithm ("Sc" for scrypt, two zero bytes for none), "B2"
// (checksum algorithm), a 32-byte salt, the scrypt operations and memory limits (8 bytes each,
// little-endian), then 104 bytes: key id (8), Ed25519 secret key (64) and a checksum (32), the
// BLAKE2b-256 of "Ed" || key id || secret key. When a password protects the key, those 104 bytes
// are XORed with as many bytes derived from the password by scrypt.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "facilities/updater/minisign.hpp"
#include "webshell/result.hpp"

namespace tamlo::release {

using webshell::Result;

// The cost of deriving the key from the password. minisign uses scrypt's "sensitive" limits
// (about a second and 1 GiB); files carry their own limits, so a reader follows whatever the
// writer chose.
struct KdfLimits {
  std::uint64_t operations;
  std::uint64_t memory;
  static KdfLimits sensitive();
  static KdfLimits interactive();  // for tests only
};

class SecretKey {
 public:
  SecretKey(const SecretKey&) = delete;
  SecretKey& operator=(const SecretKey&) = delete;
  SecretKey(SecretKey&&) noexcept;
  SecretKey& operator=(SecretKey&&) noexcept;
  ~SecretKey();  // wipes the key from memory

  // A new key pair with a random key id.
  [[nodiscard]] static Result<SecretKey> generate();

  const webshell::updater::MinisignKeyId& key_id() const { return key_id_; }
  const std::array<std::uint8_t, 64>& secret() const { return secret_; }
  webshell::updater::MinisignPublicKey public_key() const;

  // The public key file: "untrusted comment: minisign public key <ID>" and the key, where <ID> is
  // the key id as minisign prints it (a little-endian number in upper-case hexadecimal).
  std::string public_key_file() const;

  // The secret key file, protected by `password` when one is given.
  [[nodiscard]] Result<std::string> secret_key_file(const std::optional<std::string>& password,
                                                    KdfLimits limits) const;

  // Reads a secret key file. `password` is asked for only when the key is protected by one.
  [[nodiscard]] static Result<SecretKey> read(std::string_view file_text,
                                              const std::function<Result<std::string>()>& password);

 private:
  SecretKey() = default;

  webshell::updater::MinisignKeyId key_id_{};
  std::array<std::uint8_t, 64> secret_{};
};

}  // namespace tamlo::release
