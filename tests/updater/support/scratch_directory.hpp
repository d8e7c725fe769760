#pragma once
// A private temporary directory for one test, removed with everything in it at the end.

#include <filesystem>
#include <string>
#include <string_view>

namespace webshell::updater::testing {

class ScratchDirectory {
 public:
  ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ~ScratchDirectory();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Removes a tree even when it holds read-only directories.
void remove_tree(const std::filesystem::path& path);

// Whole-file helpers that throw std::runtime_error on failure.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

}  // namespace webshell::updater::testing
