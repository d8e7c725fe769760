/*
 * Creates a uniquely named temporary directory for each ScratchDirectory with mkdtemp and removes
 * it on destruction through remove_tree. remove_tree first restores owner permissions on every
 * directory inside, so read-only ones can be emptied. read_file and write_file move whole files as
 * binary strings.
 */
#include "updater/support/scratch_directory.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace webshell::updater::testing {

ScratchDirectory::ScratchDirectory() {
  std::string name = (std::filesystem::temp_directory_path() / "tamlo-test-XXXXXX").string();
  // mkdtemp rewrites the trailing XXXXXX in place, so the name is held in a mutable std::string
  // rather than a path.
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = name;
}

ScratchDirectory::~ScratchDirectory() { remove_tree(path_); }

// Every filesystem error is collected into ignored and dropped, so no exception leaves this
// function, even for a missing path.
void remove_tree(const std::filesystem::path& path) {
  std::error_code ignored;
  // Tests leave read-only directories behind; make them writable so removal works as any user.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks to directories are skipped, so permissions outside the tree are left unchanged.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(path, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view content) {
  // trunc discards any earlier content; the single check after the write covers both a failed open
  // and a failed write.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace webshell::updater::testing
