/*
 * Produces minisign signature files for a package with a SecretKey. sign_file signs either the
 * file's bytes or their BLAKE2b-512 digest, depending on the algorithm. It then signs that
 * signature together with the trusted comment as the global signature, checks the result with the
 * updater's verify functions, and only after that formats the four-line file.
 * default_trusted_comment builds minisign's default comment text.
 */
#include "signer.hpp"

#include <sodium.h>

#include <fstream>
#include <vector>

#include "core/base64.hpp"

namespace tamlo::release {
namespace {

using webshell::Error;
using webshell::Result;
using webshell::updater::Blake2b512Digest;
using webshell::updater::Ed25519Signature;
using webshell::updater::SignatureAlgorithm;

Error unreadable(const std::filesystem::path& file) {
  return Error("Cannot read " + file.string());
}

Result<Blake2b512Digest> hash_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable(file);
  crypto_generichash_state state;
  // An output length of 64 bytes selects BLAKE2b-512, unkeyed.
  crypto_generichash_init(&state, nullptr, 0, Blake2b512Digest{}.size());
  // Reading in 1 MiB chunks keeps memory use fixed however large the package is.
  std::vector<char> buffer(1 << 20);
  // The last read sets failbit at end of file, but gcount still reports the partial chunk, so that
  // chunk is hashed before the loop stops. Only badbit is treated as a read error.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return unreadable(file);
  Blake2b512Digest digest;
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

Result<std::vector<std::uint8_t>> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return unreadable(file);
  // The extra parentheses stop the declaration from being parsed as a function.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) return unreadable(file);
  return bytes;
}

Ed25519Signature sign(const SecretKey& key, const std::uint8_t* message, std::size_t size) {
  Ed25519Signature signature;
  // A detached signature; the signed-message length output is not needed, hence nullptr.
  crypto_sign_detached(signature.data(), nullptr, message, size, key.secret().data());
  return signature;
}

}  // namespace

std::string default_trusted_comment(const std::filesystem::path& file, SignatureAlgorithm algorithm,
                                    std::time_t now) {
  // For example, a time of 1000 and the path dir/pkg.tar.gz give
  // "timestamp:1000\tfile:pkg.tar.gz", followed by "\thashed" when prehashed.
  std::string comment = "timestamp:" + std::to_string(static_cast<long long>(now)) +
                        "\tfile:" + file.filename().string();
  if (algorithm == SignatureAlgorithm::kPrehashed) comment += "\thashed";
  return comment;
}

Result<std::string> sign_file(const SecretKey& key, const std::filesystem::path& file,
                              SignatureAlgorithm algorithm, std::string_view trusted_comment) {
  if (sodium_init() < 0) return Error("The cryptography library could not be initialised");
  // The file is line-based, so a line break would end the trusted comment early and leave the rest
  // outside that line.
  if (trusted_comment.find_first_of("\r\n") != std::string_view::npos) {
    return Error("The trusted comment must be a single line");
  }
  webshell::updater::MinisignSignature signature;
  signature.algorithm = algorithm;
  signature.key_id = key.key_id();
  signature.trusted_comment = std::string(trusted_comment);
  // digest and content are declared outside the branch because the check below needs whichever one
  // was signed.
  Blake2b512Digest digest{};
  std::vector<std::uint8_t> content;
  if (algorithm == SignatureAlgorithm::kPrehashed) {
    digest = TRY_VALUE(hash_file(file));
    signature.signature = sign(key, digest.data(), digest.size());
  } else {
    content = TRY_VALUE(read_whole(file));
    signature.signature = sign(key, content.data(), content.size());
  }
  // The global signature covers the 64-byte signature followed by the trusted comment's bytes.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
  signature.global_signature = sign(key, global.data(), global.size());

  const auto public_key = key.public_key();
  const webshell::Status verified =
      algorithm == SignatureAlgorithm::kPrehashed
          ? webshell::updater::verify_prehashed(public_key, signature, digest)
          : webshell::updater::verify(public_key, signature, content);
  if (!verified.ok())
    return Error("The new signature does not verify: " + verified.error().message);

  // 'D' tags a prehashed signature and 'd' a legacy one. The blob is the two tag bytes, the 8-byte
  // key id and the 64-byte signature, 74 bytes in all.
  const std::uint8_t tag = algorithm == SignatureAlgorithm::kPrehashed ? 'D' : 'd';
  std::vector<std::uint8_t> blob = {'E', tag};
  blob.insert(blob.end(), signature.key_id.begin(), signature.key_id.end());
  blob.insert(blob.end(), signature.signature.begin(), signature.signature.end());
  return "untrusted comment: signature from tamlo-release secret key\n" +
         webshell::base64_encode(blob) + "\ntrusted comment: " + signature.trusted_comment + "\n" +
         webshell::base64_encode(signature.global_signature) + "\n";
}

}  // namespace tamlo::release
