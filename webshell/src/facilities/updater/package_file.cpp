/*
 * Streams a downloaded package into an unlinked temporary file while hashing it, then checks its
 * minisign signature and hands back a read-only descriptor. create() opens the file and starts a
 * BLAKE2b state. write() hashes each piece at once but gathers the bytes in buffer_, writing them
 * out only when the buffer would overflow. verify() consumes the object: it flushes what is left,
 * then checks either the finished digest or a read-only mapping of the whole file.
 */
#include "facilities/updater/package_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace webshell::updater {
namespace {

// Pieces from the network are small (16 KiB from libcurl); gathering them saves system calls.
constexpr std::size_t kWriteBufferSize = 256 * 1024;

// Wraps an errno value as an Error carrying the system's text.
Error system_error(int error) { return Error(std::strerror(error)); }

// Loops because write() may take fewer bytes than asked, e.g. 300 KiB going out as 200 KiB then
// 100 KiB. EINTR is retried; any other error stops with errno's text after an unknown number of
// bytes were written.
Status write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return system_error(errno);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// A read-only mapping of a whole file, unmapped on destruction.
class FileMapping {
 public:
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
  }

  // A zero-byte file gets an empty mapping with a null pointer, since mmap rejects length 0, and
  // the destructor then skips munmap. A size that does not fit size_t is refused with EFBIG before
  // the cast.
  static Result<std::unique_ptr<FileMapping>> map(int fd, std::uint64_t size) {
    if (size == 0) return std::unique_ptr<FileMapping>(new FileMapping(nullptr, 0));
    if (size > SIZE_MAX) return system_error(EFBIG);
    void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) return system_error(errno);
    ::madvise(data, size, MADV_SEQUENTIAL);
    return std::unique_ptr<FileMapping>(new FileMapping(data, static_cast<std::size_t>(size)));
  }

  std::span<const std::uint8_t> bytes() const {
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  FileMapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

}  // namespace

// The self check keeps a self-move from closing the descriptor this object would then keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// Gives the descriptor away unclosed and leaves -1, so the destructor and valid() see an empty
// object.
int UniqueFd::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

// Heap-held behind hash_, so moving a PackageFile leaves the hash state where it is.
struct PackageFile::HashState {
  crypto_generichash_state state;
};

PackageFile::PackageFile(UniqueFd fd, std::unique_ptr<HashState> hash)
    : fd_(std::move(fd)), hash_(std::move(hash)) {
  // Appends never pass kWriteBufferSize, so after this reserve the buffer never reallocates.
  buffer_.reserve(kWriteBufferSize);
}

PackageFile::PackageFile(PackageFile&&) noexcept = default;
PackageFile& PackageFile::operator=(PackageFile&&) noexcept = default;
PackageFile::~PackageFile() = default;

Result<PackageFile> PackageFile::create() {
  std::error_code error;
  // Falls back to /tmp instead of failing when no temporary directory can be found.
  auto directory = std::filesystem::temp_directory_path(error);
  if (error) directory = "/tmp";
  return create(directory);
}

Result<PackageFile> PackageFile::create(const std::filesystem::path& directory) {
  if (sodium_init() < 0) return Error("The cryptography library could not be initialised");
  // mkostemp replaces the trailing X characters in place, hence a mutable string passed by data().
  std::string name = (directory / "tamlo-update-XXXXXX").string();
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600.
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return system_error(errno);
  ::unlink(name.c_str());
  auto hash = std::make_unique<HashState>();
  // Unkeyed, with the digest length that verify() later reads out for a prehashed signature.
  crypto_generichash_init(&hash->state, nullptr, 0, kBlake2b512Size);
  return PackageFile(std::move(fd), std::move(hash));
}

Status PackageFile::write(std::string_view piece) {
  return write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()));
}

// Every accepted piece is hashed and counted at once, even while only buffered. Example: with 250
// KiB buffered, a 16 KiB piece would pass 256 KiB, so the 250 KiB are flushed and the piece starts
// a new buffer; a 300 KiB piece after the flush goes straight to the file.
Status PackageFile::write(std::span<const std::uint8_t> piece) {
  // A moved-from object has no descriptor and a null hash_, so it reports EBADF.
  if (!fd_.valid()) return system_error(EBADF);
  crypto_generichash_update(&hash_->state, piece.data(), piece.size());
  size_ += piece.size();
  if (buffer_.size() + piece.size() > kWriteBufferSize) {
    TRY(flush());
    if (piece.size() >= kWriteBufferSize) return write_all(fd_.get(), piece.data(), piece.size());
  }
  buffer_.insert(buffer_.end(), piece.begin(), piece.end());
  return {};
}

Status PackageFile::flush() {
  // The buffer is cleared only after a complete write, so on failure the bytes stay in buffer_.
  TRY(write_all(fd_.get(), buffer_.data(), buffer_.size()));
  buffer_.clear();
  return {};
}

Result<VerifiedPackage> PackageFile::verify(std::string_view configured_public_key,
                                            std::string_view signature) && {
  // Whatever happens, this object gives up the file: a failure frees it at the end of scope.
  PackageFile self = std::move(*this);
  if (!self.fd_.valid()) return system_error(EBADF);
  // Buffered bytes must reach the file before the mapping path maps size_ bytes of it.
  TRY(self.flush());
  const MinisignPublicKey key = TRY_VALUE(decode_public_key(configured_public_key));
  const MinisignSignature parsed = TRY_VALUE(decode_signature(signature));
  if (parsed.algorithm == SignatureAlgorithm::kPrehashed) {
    Blake2b512Digest digest;
    crypto_generichash_final(&self.hash_->state, digest.data(), digest.size());
    TRY(verify_prehashed(key, parsed, digest));
  } else {
    const auto mapping = TRY_VALUE(FileMapping::map(self.fd_.get(), self.size_));
    TRY(updater::verify(key, parsed, mapping->bytes()));
  }
  // The installer only reads: reopen the anonymous file read-only through /proc where available,
  // so no later code can write to a verified package by mistake.
  UniqueFd read_only(
      ::open(("/proc/self/fd/" + std::to_string(self.fd_.get())).c_str(), O_RDONLY | O_CLOEXEC));
  // If /proc cannot be opened, the original read-write descriptor is handed over instead;
  // otherwise self.fd_ closes at scope end while the new descriptor keeps the unlinked file alive.
  if (!read_only.valid()) read_only = std::move(self.fd_);
  return VerifiedPackage(std::move(read_only), self.size_);
}

}  // namespace webshell::updater
