/*
 * Installs an update package over an application bundle. install_archive creates an extraction
 * directory and a backup directory, extracts the tar package into the first, moves the old bundle
 * into the backup, and moves the new tree into its place, undoing the first move when the second
 * fails. Extraction reads the package through a GzipInflater thread when it starts with gzip
 * magic, and through libarchive's own filters otherwise. An Extractor writes each entry relative
 * to directory descriptors opened with O_NOFOLLOW, after entry_destination and check_link_target
 * have kept paths and link targets inside the tree; directory modes and times are applied last,
 * deepest first. When the bundle cannot be moved for lack of permission, a shell script run
 * through the administrator command runner performs the swap. Every file system step of
 * install_archive goes through the InstallOperations it is given.
 */
#include "facilities/updater/installer.hpp"
#include "facilities/updater/gzip_inflater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

// Passed to posix_spawn so that the child inherits this process's environment.
extern char** environ;

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;

Error system_error(int error) { return Error(std::strerror(error)); }

// Produces texts such as: The update package entry "app/x" was refused: it is a hard link.
Error refuse(std::string_view entry, std::string_view reason) {
  return Error("The update package entry \"" + std::string(entry) +
               "\" was refused: " + std::string(reason));
}

// ---- Reading the archive ----------------------------------------------------------------------

constexpr std::size_t kReadBufferSize = 256 * 1024;

// The package as libarchive's input, read with pread so the descriptor's offset is never used.
struct PackageSource {
  // The offset advances by the bytes each read returns. The buffer is reused, so a block given to
  // libarchive is valid only until the next read.
  int fd;
  off_t offset = 0;
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(kReadBufferSize);
};

la_ssize_t read_package(struct archive* archive, void* client, const void** block) {
  auto* source = static_cast<PackageSource*>(client);
  for (;;) {
    // pread leaves the descriptor's offset untouched. At end of file it returns 0, which
    // libarchive takes as the end of input; EINTR is retried.
    const ssize_t got = ::pread(source->fd, source->buffer.get(), kReadBufferSize, source->offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      archive_set_error(archive, errno, "%s", std::strerror(errno));
      return -1;
    }
    source->offset += got;
    *block = source->buffer.get();
    return got;
  }
}

// The package inflated on a thread of its own, as libarchive's input.
la_ssize_t read_inflated(struct archive* archive, void* client, const void** block) {
  // An empty span at the end of the inflated stream becomes a 0 return, which ends libarchive's
  // input. The block stays valid until next() is called again at libarchive's following read.
  auto bytes = static_cast<GzipInflater*>(client)->next();
  if (!bytes.ok()) {
    // Inflater failures carry no errno, so EIO is reported together with the inflater's message.
    archive_set_error(archive, EIO, "%s", bytes.error().message.c_str());
    return -1;
  }
  *block = bytes->data();
  return static_cast<la_ssize_t>(bytes->size());
}

struct ArchiveDeleter {
  void operator()(struct archive* archive) const { archive_read_free(archive); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveDeleter>;

Error archive_error(struct archive* archive) {
  const char* text = archive_error_string(archive);
  // Falls back to a fixed text when libarchive set no message.
  return Error(text != nullptr ? text : "The update package could not be read");
}

// ---- Writing below the extraction directory ---------------------------------------------------

Status write_all(int fd, const char* data, std::size_t size) {
  // Repeats until every byte is written, because write may accept only part of the data; EINTR is
  // retried.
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

struct Times {
  struct timespec times[2];  // access, modification
};

// UTIME_OMIT keeps the access time as it is. It also keeps the modification time when the entry
// carries none, leaving the time the creation gave.
Times entry_times(struct archive_entry* entry) {
  Times t;
  t.times[0].tv_sec = 0;
  t.times[0].tv_nsec = UTIME_OMIT;
  if (archive_entry_mtime_is_set(entry)) {
    t.times[1].tv_sec = archive_entry_mtime(entry);
    t.times[1].tv_nsec = archive_entry_mtime_nsec(entry);
  } else {
    t.times[1].tv_sec = 0;
    t.times[1].tv_nsec = UTIME_OMIT;
  }
  return t;
}

// Permission bits only: the set-user-ID, set-group-ID and sticky bits never survive extraction.
mode_t entry_mode(struct archive_entry* entry) { return archive_entry_perm(entry) & 0777; }

// A directory whose mode and time are set after all entries are written, so that a read-only
// directory does not stop its own entries from being created.
struct DirectoryFixup {
  // Components are relative to the extraction root. They are empty for the top-level directory
  // entry, which apply_fixup then applies to the root itself.
  std::vector<std::string> components;
  mode_t mode;
  Times times;
};

// Keeps a chain of open descriptors for the previous entry's parent directories. entry_ names the
// current entry in refusal messages and must be set before that entry's calls.
class Extractor {
 public:
  explicit Extractor(int root_fd) : root_fd_(root_fd) {}

  // The directory that holds `components`' last element, created as needed.
  Result<int> open_parent(const std::vector<std::string>& components) {
    // `components` must not be empty; extract_entries handles the empty case before calling. A
    // depth of 0 means the entry sits directly in the root.
    const std::size_t depth = components.size() - 1;
    // Reuse the descriptors of the previous entry's directory chain as far as it matches: archive
    // entries of one directory usually follow each other. A cached directory can never have been
    // replaced by a link since, because no entry may replace a directory.
    std::size_t same = 0;
    // Example: after "a/b/f1" the cache holds a and a/b. For "a/c/f2", `same` becomes 1, the
    // descriptor of a/b is closed, and a/c is created and opened.
    while (same < depth && same < cached_.size() && cached_names_[same] == components[same]) {
      ++same;
    }
    cached_.resize(same);
    cached_names_.resize(same);
    for (std::size_t i = same; i < depth; ++i) {
      const int parent = i == 0 ? root_fd_ : cached_.back().get();
      const std::string& name = components[i];
      // EEXIST is accepted here. The openat below then fails with ELOOP on a symbolic link or
      // ENOTDIR on a file, so no entry is written through either. Directories made only here keep
      // 0755; an explicit directory entry gets its own mode through the fixups.
      if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) {
        return system_error(errno);
      }
      UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!fd.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
          return refuse(entry_, "it would be written through a symbolic link or a file");
        }
        return system_error(errno);
      }
      cached_.push_back(std::move(fd));
      cached_names_.push_back(name);
    }
    return depth == 0 ? root_fd_ : cached_.back().get();
  }

  // Makes room for a new non-directory entry: whatever non-directory is there goes.
  Status clear_place(int parent, const std::string& name) {
    // unlinkat without AT_REMOVEDIR never removes a directory. Linux reports EISDIR and POSIX
    // allows EPERM, so both mean a directory is in the way.
    if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return {};
    if (errno == EISDIR || errno == EPERM) {
      return refuse(entry_, "a directory of the same name is already there");
    }
    return system_error(errno);
  }

  Status make_directory(int parent, const std::string& name) {
    // A new directory starts as 0700 until its fixup sets the entry's mode. An existing directory
    // is reused; anything else at that name, including a symbolic link (checked without following
    // it), is removed and the directory is created.
    if (::mkdirat(parent, name.c_str(), 0700) == 0) return {};
    if (errno != EEXIST) return system_error(errno);
    struct stat st;
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return system_error(errno);
    if (S_ISDIR(st.st_mode)) return {};
    TRY(clear_place(parent, name));
    if (::mkdirat(parent, name.c_str(), 0700) != 0) return system_error(errno);
    return {};
  }

  Status write_file(struct archive* archive, struct archive_entry* entry, int parent,
                    const std::string& name) {
    // A positive count means the entry has a sparse map, that is, holes.
    if (archive_entry_sparse_reset(entry) > 0) return refuse(entry_, "it is a sparse file");
    // The name is cleared first, and O_EXCL with O_NOFOLLOW then refuses anything that appeared
    // there since. The file starts as 0600 so the owner can write the data.
    TRY(clear_place(parent, name));
    UniqueFd fd(
        ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return system_error(errno);
    la_int64_t written = 0;
    for (;;) {
      const void* block;
      size_t size;
      la_int64_t offset;
      const int r = archive_read_data_block(archive, &block, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      // Warnings are tolerated; only worse results abort the entry.
      if (r < ARCHIVE_WARN) return archive_error(archive);
      // A jump in the offset is a hole; writing past it would make a sparse file of whatever
      // size the header claims.
      if (offset != written) return refuse(entry_, "it is a sparse file");
      TRY(write_all(fd.get(), static_cast<const char*>(block), size));
      written += static_cast<la_int64_t>(size);
    }
    // The mode is set after the data, so a package mode without owner write cannot block the
    // writes; entry_mode has already removed the special bits.
    if (::fchmod(fd.get(), entry_mode(entry)) != 0) return system_error(errno);
    const Times times = entry_times(entry);
    if (::futimens(fd.get(), times.times) != 0) return system_error(errno);
    return {};
  }

  Status write_link(struct archive_entry* entry, const std::vector<std::string>& components,
                    int parent, const std::string& name) {
    const char* target = archive_entry_symlink(entry);
    if (target == nullptr) return refuse(entry_, "its link target is missing");
    // The target is checked as text before the link exists. Later opens use O_NOFOLLOW, so
    // extraction never follows the link.
    TRY(check_link_target(components, target));
    TRY(clear_place(parent, name));
    if (::symlinkat(target, parent, name.c_str()) != 0) return system_error(errno);
    const Times times = entry_times(entry);
    // AT_SYMLINK_NOFOLLOW sets the times of the link itself, not those of its target.
    if (::utimensat(parent, name.c_str(), times.times, AT_SYMLINK_NOFOLLOW) != 0) {
      return system_error(errno);
    }
    return {};
  }

  void set_entry(std::string name) { entry_ = std::move(name); }

 private:
  int root_fd_;
  std::string entry_;
  std::vector<UniqueFd> cached_;
  std::vector<std::string> cached_names_;
};

// Opens each component by name from the root with O_NOFOLLOW; the Extractor's descriptors are gone
// by now. An empty component list applies the fixup to the root descriptor.
Status apply_fixup(int root_fd, const DirectoryFixup& fixup) {
  UniqueFd owned;
  int fd = root_fd;
  for (const std::string& name : fixup.components) {
    owned = UniqueFd(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!owned.valid()) return system_error(errno);
    fd = owned.get();
  }
  if (::fchmod(fd, fixup.mode) != 0) return system_error(errno);
  if (::futimens(fd, fixup.times.times) != 0) return system_error(errno);
  return {};
}

Status extract_entries(struct archive* archive, int root_fd) {
  Extractor extractor(root_fd);
  std::vector<DirectoryFixup> fixups;
  bool installed_anything = false;
  for (;;) {
    struct archive_entry* entry;
    const int r = archive_read_next_header(archive, &entry);
    if (r == ARCHIVE_EOF) break;
    // Warnings continue; errors end the extraction with libarchive's message.
    if (r < ARCHIVE_WARN) return archive_error(archive);

    const char* raw_path = archive_entry_pathname(entry);
    if (raw_path == nullptr) return Error("The update package has an entry without a path");
    const std::string path = raw_path;
    extractor.set_entry(path);
    // Example: "app/bin/run" gives {"bin", "run"}, and "app/" gives {}, the top-level directory.
    const auto components = TRY_VALUE(entry_destination(path));
    // Data-less hard links report file type 0, so look at the link itself first.
    if (archive_entry_hardlink(entry) != nullptr) return refuse(path, "it is a hard link");
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return refuse(path, "it is not a regular file, directory or symbolic link");
    }
    if (components.empty()) {
      // The top-level directory gives the bundle its own mode and time.
      if (type != AE_IFDIR) return refuse(path, "it is not inside the top-level directory");
      // This fixup has no components, so apply_fixup sets the mode and times of the extraction
      // root, overriding the mode install_archive copied from the old bundle.
      fixups.push_back({components, entry_mode(entry), entry_times(entry)});
      continue;
    }

    const int parent = TRY_VALUE(extractor.open_parent(components));
    const std::string& name = components.back();
    switch (type) {
      case AE_IFDIR:
        TRY(extractor.make_directory(parent, name));
        fixups.push_back({components, entry_mode(entry), entry_times(entry)});
        break;
      case AE_IFREG:
        TRY(extractor.write_file(archive, entry, parent, name));
        break;
      case AE_IFLNK:
        TRY(extractor.write_link(entry, components, parent, name));
        break;
    }
    // Only entries below the top-level directory count, so a package holding nothing but "app/" is
    // reported as empty.
    installed_anything = true;
  }
  if (!installed_anything) return Error("The update package is empty");

  // Deepest first, so that taking the write or search permission away from a directory cannot
  // stop its subdirectories from being fixed.
  std::stable_sort(fixups.begin(), fixups.end(), [](const auto& a, const auto& b) {
    return a.components.size() > b.components.size();
  });
  for (const DirectoryFixup& fixup : fixups) TRY(apply_fixup(root_fd, fixup));
  return {};
}

// ---- Replacement ------------------------------------------------------------------------------

bool is_permission_error(const std::error_code& error) {
  return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

bool location_occupied(const fs::path& path) {
  std::error_code error;
  // symlink_status does not follow links, so a dangling link counts as occupied. Any failure other
  // than not_found also counts as occupied.
  return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

fs::path system_temp_directory() {
  std::error_code error;
  fs::path directory = fs::temp_directory_path(error);
  // Falls back to /tmp when the standard lookup fails.
  return error ? fs::path("/tmp") : directory;
}

// The backup and extraction directories, side by side.
struct WorkDirectories {
  fs::path extraction;
  fs::path backup;
};

// For "/opt/App" this gives "/opt/.App.update-" and "/opt/.App.backup-" plus unique suffixes. The
// backup goes wherever the extraction directory was made.
Result<WorkDirectories> make_work_directories(const fs::path& bundle, InstallOperations& ops) {
  const std::string name = bundle.filename().string();
  const std::string extraction_prefix = "." + name + ".update-";
  const std::string backup_prefix = "." + name + ".backup-";
  // Beside the bundle when its parent is writable; the administrator case lands in the system's
  // temporary directory.
  fs::path place = bundle.parent_path();
  auto extraction = ops.make_unique_directory(place, extraction_prefix);
  if (!extraction.ok()) {
    place = system_temp_directory();
    extraction = ops.make_unique_directory(place, extraction_prefix);
    if (!extraction.ok()) return extraction.take_error();
  }
  auto backup = ops.make_unique_directory(place, backup_prefix);
  if (!backup.ok()) {
    // Removes the extraction directory just made, so that a failure leaves nothing behind.
    ops.remove_all(*extraction);
    return backup.take_error();
  }
  return WorkDirectories{std::move(extraction).value(), std::move(backup).value()};
}

// Removes the work directories, except a backup that still holds the only copy of the bundle.
void clean_up(const fs::path& bundle, const WorkDirectories& work, InstallOperations& ops) {
  ops.remove_all(work.extraction);
  // When nothing is at the bundle's path, the backup may hold the only copy and is kept.
  if (location_occupied(bundle)) ops.remove_all(work.backup);
}

// Takes $1 as the bundle, $2 as the extracted tree and $3 as the backup path. It moves the bundle
// to $3, moves the tree into place and deletes $3 on success; if the second move fails it moves
// the old bundle back and exits 1. mv -T treats the destination as the path itself, never as a
// directory to move into.
constexpr const char* kAdministratorScript =
    "/bin/mv -T -- \"$1\" \"$3\" || exit 1\n"
    "if /bin/mv -T -- \"$2\" \"$1\"; then /bin/rm -rf -- \"$3\"; exit 0; fi\n"
    "/bin/mv -T -- \"$3\" \"$1\"\n"
    "exit 1\n";

}  // namespace

// The first component is taken as the package's top-level directory, whatever its name, and
// dropped; empty and "." components are skipped. "pkg/./a//b" gives {"a", "b"}, "pkg/" gives {},
// and ".." is refused in any position.
Result<std::vector<std::string>> entry_destination(std::string_view archive_path) {
  if (archive_path.empty()) return refuse(archive_path, "its path is empty");
  if (archive_path.front() == '/') return refuse(archive_path, "its path is absolute");
  std::vector<std::string> components;
  bool first = true;
  std::string_view rest = archive_path;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") return refuse(archive_path, "its path contains a \"..\" component");
    if (first) {
      first = false;
    } else if (!part.empty() && part != ".") {
      components.emplace_back(part);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return components;
}

// The joined path only names the entry in messages. depth is the number of directories above the
// link inside the tree. A link at {"lib", "x", "so"} has depth 2: "../../y" passes, "../../../y"
// leaves the tree, and "a/../b" goes up after going down.
Status check_link_target(const std::vector<std::string>& link, std::string_view target) {
  const std::string entry = [&] {
    std::string joined;
    for (const auto& c : link) joined += (joined.empty() ? "" : "/") + c;
    return joined;
  }();
  if (target.empty()) return refuse(entry, "its link target is empty");
  if (target.front() == '/') return refuse(entry, "its link target is an absolute path");
  // The link lives in the directory of its parent components.
  const std::size_t depth = link.empty() ? 0 : link.size() - 1;
  std::size_t ups = 0;
  bool named = false;
  std::string_view rest = target;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (named) return refuse(entry, "its link target goes up after going down");
      if (++ups > depth) return refuse(entry, "its link target leads outside the application");
    } else if (!part.empty() && part != ".") {
      named = true;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

Status extract_archive(int package_fd, const fs::path& directory) {
  // The root is opened once; every later file system call is relative to it.
  UniqueFd root(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root.valid()) return system_error(errno);

  ArchiveReader archive(archive_read_new());
  if (!archive) return system_error(ENOMEM);
  archive_read_support_format_tar(archive.get());
  // The check reads with pread, so the package is still read from offset 0 afterwards.
  if (GzipInflater::starts_with_gzip(package_fd)) {
    // The reader is freed before the inflater, so the inflater outlives every callback.
    GzipInflater inflater(package_fd);
    Status extracted =
        archive_read_open(archive.get(), &inflater, nullptr, read_inflated, nullptr) == ARCHIVE_OK
            ? extract_entries(archive.get(), root.get())
            : Status(archive_error(archive.get()));
    archive.reset();
    return extracted;
  }
  // Not gzip: libarchive reports what it is (or that it cannot tell).
  archive_read_support_filter_gzip(archive.get());
  // Reads from offset 0 whatever the descriptor's current position.
  PackageSource source{package_fd};
  if (archive_read_open(archive.get(), &source, nullptr, read_package, nullptr) != ARCHIVE_OK) {
    return archive_error(archive.get());
  }
  return extract_entries(archive.get(), root.get());
}

// posix_spawn does not search PATH, so argv[0] must be a full path. A nonzero exit and death by a
// signal both give "<argv[0]> did not succeed".
Status run_command(const std::vector<std::string>& argv) {
  if (argv.empty()) return system_error(EINVAL);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  const int error = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (error != 0) return system_error(error);
  int status = 0;
  // Waits for the child, retrying when a signal interrupts the wait.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return system_error(errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error(argv[0] + " did not succeed");
  }
  return {};
}

std::vector<std::string> administrator_replace_command(const fs::path& bundle,
                                                       const fs::path& extracted,
                                                       const fs::path& backup) {
  // With sh -c, the word after the script becomes $0, and bundle, extracted and backup become $1
  // to $3.
  return {"/usr/bin/pkexec",    "/bin/sh",      "-c",
          kAdministratorScript, "tamlo-update", bundle.string(),
          extracted.string(),   backup.string()};
}

SystemInstallOperations::SystemInstallOperations(CommandRunner admin_runner)
    : admin_runner_(std::move(admin_runner)) {}

Result<fs::path> SystemInstallOperations::make_unique_directory(const fs::path& parent,
                                                                std::string_view prefix) {
  // mkdtemp replaces the trailing XXXXXX with unique characters and creates the directory with
  // mode 0700.
  std::string name = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) return system_error(errno);
  return fs::path(name);
}

Status SystemInstallOperations::extract(int package_fd, const fs::path& directory) {
  return extract_archive(package_fd, directory);
}

std::error_code SystemInstallOperations::rename(const fs::path& from, const fs::path& to) {
  // errno is captured immediately in the generic category, so is_permission_error can compare it
  // with std::errc values.
  if (::rename(from.c_str(), to.c_str()) != 0) return {errno, std::generic_category()};
  return {};
}

void SystemInstallOperations::remove_all(const fs::path& path) {
  std::error_code error;
  // remove_all returns uintmax_t(-1) on failure. The first attempt is a plain removal.
  if (fs::remove_all(path, error) != static_cast<std::uintmax_t>(-1) && !error) return;
  // A bundle may hold read-only directories, whose entries cannot be removed until they are
  // writable again.
  for (auto it = fs::recursive_directory_iterator(path, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    // Adds owner permissions to each real directory, without following symbolic links, and then
    // retries the removal; errors from the retry are not reported.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(path, error);
}

Status SystemInstallOperations::replace_as_administrator(const fs::path& bundle,
                                                         const fs::path& extracted,
                                                         const fs::path& backup) {
  return admin_runner_(administrator_replace_command(bundle, extracted, backup));
}

// Null times set both times to now; a failure is ignored.
void SystemInstallOperations::touch(const fs::path& path) {
  ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
}

Status install_package(const VerifiedPackage& package, const fs::path& bundle,
                       InstallOperations& operations) {
  return install_archive(package.fd(), bundle, operations);
}

Status install_archive(int package_fd, const fs::path& bundle, InstallOperations& ops) {
  // Requires an absolute path that ends in a name, such as "/opt/App". "/", "opt/App" and
  // "/opt/App/" are refused.
  if (!bundle.is_absolute() || !bundle.has_filename() || !bundle.has_relative_path()) {
    return Error("Failed to determine updater package extract path.");
  }
  const WorkDirectories work = TRY_VALUE(make_work_directories(bundle, ops));

  // The extraction directory becomes the bundle: give it the old bundle's permissions (and the
  // owner's, which extraction needs) unless the package's top-level directory brings its own.
  struct stat old_bundle;
  // An old bundle of 0555 gives the extraction directory 0755, because owner rwx is added for
  // writing. A missing bundle gives 0755.
  const mode_t root_mode =
      ::stat(bundle.c_str(), &old_bundle) == 0 ? (old_bundle.st_mode & 0777) : 0755;
  ::chmod(work.extraction.c_str(), root_mode | S_IRWXU);

  // Nothing has moved yet, so both work directories are removed and the bundle is untouched.
  if (Status extracted = ops.extract(package_fd, work.extraction); !extracted.ok()) {
    clean_up(bundle, work, ops);
    return extracted;
  }

  const fs::path old_copy = work.backup / bundle.filename();
  const std::error_code moved_out = ops.rename(bundle, old_copy);
  // Without permission to move the bundle, the whole swap goes to the administrator script, whose
  // exit status is the only result. clean_up runs either way and keeps the backup only if the
  // bundle path is empty afterwards.
  if (is_permission_error(moved_out)) {
    const Status replaced = ops.replace_as_administrator(bundle, work.extraction, old_copy);
    clean_up(bundle, work, ops);
    if (!replaced.ok()) return Error(std::string(kAdministratorStepFailedText));
    ops.touch(bundle);
    return {};
  }
  // Any other error means nothing was moved, so only the work directories go.
  if (moved_out) {
    clean_up(bundle, work, ops);
    return system_error(moved_out.value());
  }

  // If the new tree cannot be moved in, the old bundle is moved back.
  if (const std::error_code moved_in = ops.rename(work.extraction, bundle); moved_in) {
    if (const std::error_code restored = ops.rename(old_copy, bundle); restored) {
      // The old bundle stays where it is rather than being deleted with the backup directory.
      ops.remove_all(work.extraction);
      // Reports where the old copy remains; the backup directory is deliberately not removed.
      return Error(std::string(std::strerror(moved_in.value())) +
                   "; the previous version is kept at " + old_copy.string());
    }
    // The old bundle is back in place, so clean_up removes both work directories.
    clean_up(bundle, work, ops);
    return system_error(moved_in.value());
  }
  ops.touch(bundle);
  // The bundle path is occupied again, so the old copy inside the backup is deleted along with it.
  clean_up(bundle, work, ops);
  return {};
}

}  // namespace webshell::updater
