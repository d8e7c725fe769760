#pragma once
// Builds update packages (gzip-compressed tar archives) with libarchive's writer, including the
// malformed and malicious ones a real packaging tool would never make.

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace webshell::updater::testing {

struct TarEntry {
  enum class Type { kFile, kDirectory, kSymlink, kHardLink, kCharacterDevice, kFifo };

  std::string path;
  Type type = Type::kFile;
  std::string content;  // file data, or the target of a symbolic or hard link
  unsigned mode = 0644;
  std::time_t mtime = 1'600'000'000;
};

TarEntry file(std::string path, std::string content, unsigned mode = 0644);
TarEntry directory(std::string path, unsigned mode = 0755);
TarEntry symlink(std::string path, std::string target);

// Throws std::runtime_error when libarchive fails.
void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries);

// Gzip-compresses `data` as it is, to wrap hand-made tar bytes.
void write_gzip(const std::filesystem::path& out, std::string_view data);

}  // namespace webshell::updater::testing
