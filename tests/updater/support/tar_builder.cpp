/*
 * Writes gzip-compressed archives with libarchive. write_tar_gz emits one pax-restricted tar entry
 * per TarEntry, setting its type, permissions and modification time, plus its data, link target or
 * device number by type. write_gzip compresses raw bytes with no tar structure. Each libarchive
 * call goes through check, and unique_ptr deleters free the writer and entries when an exception
 * leaves early.
 */
#include "updater/support/tar_builder.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <memory>
#include <stdexcept>

namespace webshell::updater::testing {
namespace {

struct WriterDeleter {
  void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryDeleter {
  void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// ARCHIVE_OK and ARCHIVE_WARN pass; lower results throw with libarchive's message, or a fixed text
// when it gives none.
void check(struct archive* a, int r) {
  if (r < ARCHIVE_WARN) {
    const char* text = archive_error_string(a);
    throw std::runtime_error(text != nullptr ? text : "libarchive failed");
  }
}

// A hard link is written with the regular-file type; archive_entry_set_hardlink below marks it as
// a link.
mode_t type_bits(TarEntry::Type type) {
  switch (type) {
    case TarEntry::Type::kFile:
    case TarEntry::Type::kHardLink:
      return AE_IFREG;
    case TarEntry::Type::kDirectory:
      return AE_IFDIR;
    case TarEntry::Type::kSymlink:
      return AE_IFLNK;
    case TarEntry::Type::kCharacterDevice:
      return AE_IFCHR;
    case TarEntry::Type::kFifo:
      return AE_IFIFO;
  }
  // Not reached for the listed types; any other value is written as a regular file.
  return AE_IFREG;
}

}  // namespace

TarEntry file(std::string path, std::string content, unsigned mode) {
  return {std::move(path), TarEntry::Type::kFile, std::move(content), mode};
}

TarEntry directory(std::string path, unsigned mode) {
  return {std::move(path), TarEntry::Type::kDirectory, "", mode};
}

TarEntry symlink(std::string path, std::string target) {
  // A symlink gets mode 0777 and carries its target in content.
  return {std::move(path), TarEntry::Type::kSymlink, std::move(target), 0777};
}

void write_tar_gz(const std::filesystem::path& out, const std::vector<TarEntry>& entries) {
  std::unique_ptr<struct archive, WriterDeleter> a(archive_write_new());
  check(a.get(), archive_write_add_filter_gzip(a.get()));
  check(a.get(), archive_write_set_format_pax_restricted(a.get()));
  check(a.get(), archive_write_open_filename(a.get(), out.c_str()));
  for (const TarEntry& e : entries) {
    std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), e.path.c_str());
    archive_entry_set_filetype(entry.get(), type_bits(e.type));
    archive_entry_set_perm(entry.get(), e.mode);
    archive_entry_set_mtime(entry.get(), e.mtime, 0);
    // Only regular files carry data; directories, links, devices and FIFOs are written with size
    // 0.
    const bool has_data = e.type == TarEntry::Type::kFile;
    archive_entry_set_size(entry.get(), has_data ? static_cast<la_int64_t>(e.content.size()) : 0);
    if (e.type == TarEntry::Type::kSymlink)
      archive_entry_set_symlink(entry.get(), e.content.c_str());
    if (e.type == TarEntry::Type::kHardLink)
      archive_entry_set_hardlink(entry.get(), e.content.c_str());
    if (e.type == TarEntry::Type::kCharacterDevice)
      archive_entry_set_rdev(entry.get(), makedev(1, 3));
    check(a.get(), archive_write_header(a.get(), entry.get()));
    // An empty file has a header only, so no data call is made for it.
    if (has_data && !e.content.empty()) {
      // archive_write_data returns a byte count rather than a status, so a negative result is
      // turned into ARCHIVE_FATAL for check to report.
      if (archive_write_data(a.get(), e.content.data(), e.content.size()) < 0)
        check(a.get(), ARCHIVE_FATAL);
    }
  }
  // Closing flushes the gzip stream, and a failure here is reported like any other.
  check(a.get(), archive_write_close(a.get()));
}

void write_gzip(const std::filesystem::path& out, std::string_view data) {
  std::unique_ptr<struct archive, WriterDeleter> a(archive_write_new());
  check(a.get(), archive_write_add_filter_gzip(a.get()));
  // The raw format writes no tar header, so the single entry only opens the stream for the data.
  check(a.get(), archive_write_set_format_raw(a.get()));
  check(a.get(), archive_write_open_filename(a.get(), out.c_str()));
  std::unique_ptr<struct archive_entry, EntryDeleter> entry(archive_entry_new());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  check(a.get(), archive_write_header(a.get(), entry.get()));
  if (archive_write_data(a.get(), data.data(), data.size()) < 0) check(a.get(), ARCHIVE_FATAL);
  check(a.get(), archive_write_close(a.get()));
}

}  // namespace webshell::updater::testing
