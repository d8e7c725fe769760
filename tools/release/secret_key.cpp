/*
 * Creates, writes and reads Ed25519 signing keys in minisign's key file formats. The constants fix
 * the byte layout of the secret key blob. secret_key_file fills that layout, checksums the key id
 * and secret, and, when given a password, XORs the protected region with an scrypt stream. read
 * undoes those steps and uses the checksum to tell a wrong password. Secret bytes live only in
 * Wiped buffers or in SecretKey, both zeroed when they go out of scope, and generate,
 * secret_key_file and read each call sodium_init first.
 */
#include "secret_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/base64.hpp"

namespace tamlo::release {
namespace {

using webshell::Error;

constexpr std::size_t kSaltSize = 32;
constexpr std::size_t kChecksumSize = 32;
constexpr std::size_t kProtectedSize = 8 + 64 + kChecksumSize;  // key id, secret key, checksum
// "Ed" kdf "B2" salt opslimit memlimit protected
constexpr std::size_t kFileBlobSize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kProtectedSize;
// Offsets into the blob: the salt at 6, after "Ed", the kdf tag and "B2"; the operations limit at
// 38, the memory limit at 46 and the protected region at 54, so the blob is 54 + 104 = 158 bytes.
constexpr std::size_t kSaltAt = 6;
constexpr std::size_t kOpsAt = kSaltAt + kSaltSize;
constexpr std::size_t kMemAt = kOpsAt + 8;
constexpr std::size_t kProtectedAt = kMemAt + 8;

constexpr std::string_view kSecretKeyComment = "untrusted comment: minisign encrypted secret key";

// Byte i holds bits 8i to 8i+7, so 0x0102 is written as 02 01 followed by six zero bytes.
void put_le64(std::uint8_t* out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le64(const std::uint8_t* in) {
  std::uint64_t value = 0;
  // Reads from the last byte down so that the first byte ends up lowest, the inverse of put_le64.
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

// The bytes of the key file that sit between the algorithm fields and the end, wiped when done.
struct Wiped {
  std::vector<std::uint8_t> bytes;
  explicit Wiped(std::size_t size) : bytes(size) {}
  // sodium_memzero is used because the compiler cannot optimise it away, unlike a plain fill
  // before destruction.
  ~Wiped() { sodium_memzero(bytes.data(), bytes.size()); }
};

std::array<std::uint8_t, kChecksumSize> checksum(const webshell::updater::MinisignKeyId& key_id,
                                                 const std::uint8_t* secret) {
  std::array<std::uint8_t, kChecksumSize> sum;
  crypto_generichash_state state;
  // Unkeyed BLAKE2b with a 32-byte output.
  crypto_generichash_init(&state, nullptr, 0, sum.size());
  crypto_generichash_update(&state, reinterpret_cast<const std::uint8_t*>("Ed"), 2);
  crypto_generichash_update(&state, key_id.data(), key_id.size());
  // The 64-byte value is libsodium's Ed25519 secret key form, which holds the seed followed by the
  // public key.
  crypto_generichash_update(&state, secret, 64);
  crypto_generichash_final(&state, sum.data(), sum.size());
  return sum;
}

// XORs the protected bytes with the password's scrypt stream.
webshell::Status apply_password(std::uint8_t* protected_bytes, const std::string& password,
                                const std::uint8_t* salt, KdfLimits limits) {
  // The stream is as long as the protected region, so the key id, the secret and the checksum are
  // all masked. Because XOR is its own inverse, the same call protects the key in secret_key_file
  // and recovers it in read.
  Wiped stream(kProtectedSize);
  if (crypto_pwhash_scryptsalsa208sha256(stream.bytes.data(), stream.bytes.size(), password.data(),
                                         password.size(), salt, limits.operations,
                                         limits.memory) != 0) {
    return Error("The key could not be derived from the password (out of memory?)");
  }
  for (std::size_t i = 0; i < kProtectedSize; ++i) protected_bytes[i] ^= stream.bytes[i];
  return {};
}

}  // namespace

KdfLimits KdfLimits::sensitive() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE};
}

KdfLimits KdfLimits::interactive() {
  return {crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_INTERACTIVE,
          crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_INTERACTIVE};
}

// Moves copy the arrays and then wipe the source's secret, so the secret is not left behind in the
// moved-from object.
SecretKey::SecretKey(SecretKey&& other) noexcept : key_id_(other.key_id_), secret_(other.secret_) {
  sodium_memzero(other.secret_.data(), other.secret_.size());
}

SecretKey& SecretKey::operator=(SecretKey&& other) noexcept {
  key_id_ = other.key_id_;
  secret_ = other.secret_;
  sodium_memzero(other.secret_.data(), other.secret_.size());
  return *this;
}

SecretKey::~SecretKey() { sodium_memzero(secret_.data(), secret_.size()); }

Result<SecretKey> SecretKey::generate() {
  if (sodium_init() < 0) return Error("The cryptography library could not be initialised");
  SecretKey key;
  std::array<std::uint8_t, 32> public_key;
  // The public half is discarded here; public_key() derives it again from the secret.
  crypto_sign_keypair(public_key.data(), key.secret_.data());
  // The key id is random and has no link to the key material.
  randombytes_buf(key.key_id_.data(), key.key_id_.size());
  return key;
}

webshell::updater::MinisignPublicKey SecretKey::public_key() const {
  webshell::updater::MinisignPublicKey key;
  key.key_id = key_id_;
  crypto_sign_ed25519_sk_to_pk(key.key.data(), secret_.data());
  return key;
}

std::string SecretKey::public_key_file() const {
  static const char* digits = "0123456789ABCDEF";
  std::string id;
  // Walks the id from its last byte so that the hex reads as a little-endian number, most
  // significant digit first. The erase below strips leading zeros but keeps at least one digit:
  // bytes 0A 00 00 00 00 00 00 00 print as "A".
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) {
    id += digits[*it >> 4];
    id += digits[*it & 15];
  }
  // As minisign prints it (a number without leading zeros), so that both tools write the same file.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  // The public key blob is "Ed", the 8-byte id and the 32-byte key, 42 bytes in all.
  const auto key = public_key();
  std::vector<std::uint8_t> blob = {'E', 'd'};
  blob.insert(blob.end(), key.key_id.begin(), key.key_id.end());
  blob.insert(blob.end(), key.key.begin(), key.key.end());
  return "untrusted comment: minisign public key " + id + "\n" + webshell::base64_encode(blob) +
         "\n";
}

Result<std::string> SecretKey::secret_key_file(const std::optional<std::string>& password,
                                               KdfLimits limits) const {
  if (sodium_init() < 0) return Error("The cryptography library could not be initialised");
  // The blob is built in a Wiped buffer, so the plaintext secret copied into it is zeroed on every
  // return, including the error returns.
  Wiped blob(kFileBlobSize);
  std::uint8_t* b = blob.bytes.data();
  std::memcpy(b, "Ed", 2);
  // Without a password, the key derivation fields stay zero, as minisign writes them.
  if (password) std::memcpy(b + 2, "Sc", 2);
  std::memcpy(b + 4, "B2", 2);
  std::uint8_t* protected_bytes = b + kProtectedAt;
  std::memcpy(protected_bytes, key_id_.data(), key_id_.size());
  std::memcpy(protected_bytes + 8, secret_.data(), secret_.size());
  // The checksum is taken before any password is applied, so it covers the plaintext id and
  // secret.
  const auto sum = checksum(key_id_, secret_.data());
  std::memcpy(protected_bytes + 72, sum.data(), sum.size());
  if (password) {
    // An empty password is refused here, after the blob holds the secret; the Wiped buffer still
    // clears it.
    if (password->empty()) return Error("The password is empty");
    // Each file gets a fresh random salt, and the limits are stored in the file so that a reader
    // can derive the same stream.
    randombytes_buf(b + kSaltAt, kSaltSize);
    put_le64(b + kOpsAt, limits.operations);
    put_le64(b + kMemAt, limits.memory);
    TRY(apply_password(protected_bytes, *password, b + kSaltAt, limits));
  }
  return std::string(kSecretKeyComment) + "\n" + webshell::base64_encode(blob.bytes) + "\n";
}

Result<SecretKey> SecretKey::read(std::string_view file_text,
                                  const std::function<Result<std::string>()>& password) {
  if (sodium_init() < 0) return Error("The cryptography library could not be initialised");
  const Error malformed("This is not a minisign secret key file");
  // Only the second line is decoded. The first line, the untrusted comment, is skipped whatever it
  // says, and trailing CR or spaces are trimmed so that CRLF files also decode.
  const std::size_t first_end = file_text.find('\n');
  if (first_end == std::string_view::npos) return malformed;
  std::string_view line = file_text.substr(first_end + 1);
  line = line.substr(0, line.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  auto decoded = webshell::base64_decode(line);
  // Any blob that is not exactly 158 bytes is refused before a field is read.
  if (!decoded.ok() || decoded->size() != kFileBlobSize) return malformed;
  Wiped blob(kFileBlobSize);
  std::memcpy(blob.bytes.data(), decoded->data(), kFileBlobSize);
  // The decoded copy is wiped once the bytes are in the Wiped buffer.
  sodium_memzero(decoded->data(), decoded->size());
  std::uint8_t* b = blob.bytes.data();
  if (std::memcmp(b, "Ed", 2) != 0 || std::memcmp(b + 4, "B2", 2) != 0) {
    return Error("This secret key's algorithms are not supported");
  }

  std::uint8_t* protected_bytes = b + kProtectedAt;
  // Only "Sc" selects scrypt. Two zero bytes mean no password, and any other tag is refused below.
  const bool encrypted = std::memcmp(b + 2, "Sc", 2) == 0;
  if (encrypted) {
    // The callback runs only for a protected key, and an error it returns is passed on unchanged.
    std::string secret_password = TRY_VALUE(password());
    webshell::Status applied = apply_password(protected_bytes, secret_password, b + kSaltAt,
                                              {get_le64(b + kOpsAt), get_le64(b + kMemAt)});
    // The status is held so that the password is wiped before TRY can return.
    sodium_memzero(secret_password.data(), secret_password.size());
    TRY(applied);
  } else if (b[2] != 0 || b[3] != 0) {
    return Error("This secret key's algorithms are not supported");
  }

  SecretKey key;
  std::memcpy(key.key_id_.data(), protected_bytes, 8);
  std::memcpy(key.secret_.data(), protected_bytes + 8, 64);
  const auto sum = checksum(key.key_id_, key.secret_.data());
  const std::uint8_t* stored = protected_bytes + 72;
  // minisign leaves the checksum of an unprotected key zero; a protected key's checksum is what
  // tells a wrong password.
  const bool zero = sodium_is_zero(stored, kChecksumSize) == 1;
  // A mismatch is an error unless the key is unprotected and its stored checksum is all zero. With
  // a wrong password the unmasked checksum does not match what is recomputed from the unmasked
  // key, so the error names the password.
  if (sodium_memcmp(sum.data(), stored, kChecksumSize) != 0 && (encrypted || !zero)) {
    return Error(encrypted ? "Wrong password for this secret key" : "The secret key is damaged");
  }
  return key;
}

}  // namespace tamlo::release
