#pragma once
// minisign public keys and signatures, in the file formats of the `minisign` tool, and their
// verification with libsodium's Ed25519 and BLAKE2b.
//
// The update client is configured with the base64 encoding of a public key file, and a release
// manifest carries the base64 encoding of a signature file. A public key file is an untrusted
// comment line followed by the base64 form of "Ed" || key id (8 bytes) || Ed25519 key (32 bytes).
// A signature file has four lines: an untrusted comment, the base64 form of algorithm tag || key id
// || Ed25519 signature (64 bytes), "trusted comment: " and its text, and the base64 form of the
// global signature, which covers the signature bytes followed by the trusted comment text. The tag
// "ED" (prehashed) means the signature covers the BLAKE2b-512 digest of the file, "Ed" (legacy) the
// file itself.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell::updater {

inline constexpr std::size_t kMinisignKeyIdSize = 8;
inline constexpr std::size_t kEd25519PublicKeySize = 32;
inline constexpr std::size_t kEd25519SignatureSize = 64;
inline constexpr std::size_t kBlake2b512Size = 64;

using MinisignKeyId = std::array<std::uint8_t, kMinisignKeyIdSize>;
using Blake2b512Digest = std::array<std::uint8_t, kBlake2b512Size>;
using Ed25519Signature = std::array<std::uint8_t, kEd25519SignatureSize>;

enum class SignatureAlgorithm {
  kPrehashed,  // tag "ED": Ed25519 over the BLAKE2b-512 digest of the file
  kLegacy,     // tag "Ed": Ed25519 over the file itself
};

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, kEd25519PublicKeySize> key{};
};

struct MinisignSignature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kPrehashed;
  MinisignKeyId key_id{};
  Ed25519Signature signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  Ed25519Signature global_signature{};
};

// Display texts of the verification failures, shared with the callers that report them.
inline constexpr std::string_view kInvalidEncodingText = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnsupportedAlgorithmText =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kOtherKeyText =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailedText = "The signature verification failed";

// Reads the text of a public key file.
[[nodiscard]] Result<MinisignPublicKey> parse_public_key(std::string_view file_text);

// Reads the configured key: the base64 encoding of a public key file. A base64 error is reported
// with the decoder's own message; an empty key is an encoding error like any other short key.
[[nodiscard]] Result<MinisignPublicKey> decode_public_key(std::string_view base64_file);

// Reads the text of a signature file.
[[nodiscard]] Result<MinisignSignature> parse_signature(std::string_view file_text);

// Reads a manifest's signature: the base64 encoding of a signature file.
[[nodiscard]] Result<MinisignSignature> decode_signature(std::string_view base64_file);

// Checks a prehashed signature against the BLAKE2b-512 digest of the signed file, so that a file
// that was hashed while it streamed past never has to be read again.
[[nodiscard]] Status verify_prehashed(const MinisignPublicKey& key,
                                      const MinisignSignature& signature,
                                      const Blake2b512Digest& digest);

// Checks a signature of either algorithm against the whole signed content.
[[nodiscard]] Status verify(const MinisignPublicKey& key, const MinisignSignature& signature,
                            std::span<const std::uint8_t> content);

}  // namespace webshell::updater
