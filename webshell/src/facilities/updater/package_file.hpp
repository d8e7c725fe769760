#pragma once
// The downloaded update package on its way from the network to the installer. The download
// appends each piece of the response body to a private temporary file and feeds it to BLAKE2b-512
// at the same time, so the package is never held in memory and a prehashed signature is checked
// without reading the file again. Only a package whose signature verified becomes a
// VerifiedPackage, the one thing the installer accepts.
//
// The file is unlinked as soon as it is created: it has no name another process could open or
// replace, and its storage is freed when the last descriptor closes, even if the program dies.
//
// Thread rule: one object is used by one thread at a time; distinct objects are independent.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "facilities/updater/download.hpp"
#include "facilities/updater/minisign.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// A file descriptor that closes itself.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// A package whose signature has been verified. Move-only; destroying it frees the file.
class VerifiedPackage {
 public:
  VerifiedPackage(VerifiedPackage&&) noexcept = default;
  VerifiedPackage& operator=(VerifiedPackage&&) noexcept = default;

  // A read-only view of the package: read it with pread(), which leaves no shared file offset
  // behind, so several readers may use it at once.
  int fd() const { return fd_.get(); }
  std::uint64_t size() const { return size_; }

 private:
  friend class PackageFile;
  VerifiedPackage(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

class PackageFile final : public PackageSink {
 public:
  // Creates the private file in `directory` (mode 0600, O_EXCL), or in the system's temporary
  // directory.
  [[nodiscard]] static Result<PackageFile> create(const std::filesystem::path& directory);
  [[nodiscard]] static Result<PackageFile> create();

  PackageFile(PackageFile&&) noexcept;
  PackageFile& operator=(PackageFile&&) noexcept;
  ~PackageFile() override;

  // Appends one piece of the body. A failure (disk full, ...) carries the system's error text.
  [[nodiscard]] Status write(std::span<const std::uint8_t> piece) override;
  [[nodiscard]] Status write(std::string_view piece);

  std::uint64_t size() const { return size_; }

  // Ends the download and checks the package against the configured key (base64 of a public key
  // file) and the manifest's signature (base64 of a signature file). Consumes the file: on failure
  // it is gone, with the verification's text as the error.
  //
  // A prehashed signature is checked against the digest computed while appending. A legacy
  // signature covers the raw bytes and libsodium has no streaming form of plain Ed25519 (its
  // multi-part API is Ed25519ph, a different algorithm), so the file is mapped read-only for the
  // check: that costs address space and page cache of the package's size, not heap.
  [[nodiscard]] Result<VerifiedPackage> verify(std::string_view configured_public_key,
                                               std::string_view signature) &&;

 private:
  struct HashState;
  PackageFile(UniqueFd fd, std::unique_ptr<HashState> hash);
  [[nodiscard]] Status flush();

  UniqueFd fd_;
  std::unique_ptr<HashState> hash_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t size_ = 0;
};

}  // namespace webshell::updater
