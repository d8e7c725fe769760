#pragma once
// Installation of a verified update package over the application bundle.
//
// Three stages, each leaving a complete old or a complete new bundle behind:
//  1. extraction: the gzip-compressed tar archive is unpacked into a fresh directory beside the
//     bundle. Entries are resolved relative to an opened directory descriptor and never through a
//     symbolic link (openat/mkdirat/symlinkat with O_NOFOLLOW), so extraction needs no working
//     directory and is safe in a threaded program. The entry policy below decides what may be
//     unpacked; any failure removes the directory and leaves the bundle untouched.
//  2. replacement: the bundle is renamed into a backup directory and the extracted tree renamed
//  into
//     its place. When the first rename is refused for lack of permission, an administrator step
//     does both renames instead. When the second rename fails, the old bundle is renamed back.
//  3. clean-up: the bundle's time stamps are refreshed and the temporary directories removed. The
//     backup directory is kept whenever the bundle location is empty, so the old bundle is never
//     deleted unless the new one is in place.
//
// The temporary directories live beside the bundle (".<name>.update-XXXXXX" and
// ".<name>.backup-XXXXXX") so that both renames stay on one file system and are atomic. Only when
// the bundle's parent is not writable (the administrator case) are they made in the system's
// temporary directory; the administrator step moves across file systems with mv(1).
//
// Thread rule: every function may run on any thread; installations of different bundles are
// independent. The administrator step blocks the calling thread until it ends.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "facilities/updater/package_file.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// ---- Entry policy ----------------------------------------------------------------------------

// The place of an archive entry below the extraction directory: the entry's path split at "/",
// with its first component (the package's top-level directory, or "." for a package made with
// `tar -C dir .`) dropped and empty and "." components removed. No components means the top-level
// directory itself. Refused: absolute paths and paths with a ".." component.
[[nodiscard]] Result<std::vector<std::string>> entry_destination(std::string_view archive_path);

// Whether a symbolic link at `link` (as returned by entry_destination) may point to `target`: the
// target must be relative, and resolve inside the extraction directory even when the links it
// passes through are followed. So ".." may only lead the target ("../lib/x"), at most as many
// times as the link is deep; after the first name no ".." may follow, since going up from a place
// reached through another link would leave the place its text suggests.
[[nodiscard]] Status check_link_target(const std::vector<std::string>& link,
                                       std::string_view target);

// ---- Extraction -------------------------------------------------------------------------------

// Unpacks the gzip-compressed tar archive read from `package_fd` (with pread) into `directory`,
// which must exist. Regular files, directories and symbolic links keep their permission bits
// (read, write and execute only) and modification times. Refused, failing the whole extraction:
// entries outside the directory, hard links, device nodes, FIFOs, sockets, sparse files, and
// writing through a symbolic link. A file gets only the bytes actually read from the archive, so a
// header that claims a huge size cannot leave a huge file behind. An archive with nothing below
// its top-level directory is refused as well: installing it would leave an empty bundle.
// On failure `directory` may hold a partial tree; the caller removes it.
[[nodiscard]] Status extract_archive(int package_fd, const std::filesystem::path& directory);

// ---- Replacement ------------------------------------------------------------------------------

// The file-system steps of an installation, replaceable so that tests can make any step fail.
class InstallOperations {
 public:
  virtual ~InstallOperations() = default;

  // Creates a new directory named `prefix` + six random characters in `parent`, mode 0700.
  [[nodiscard]] virtual Result<std::filesystem::path> make_unique_directory(
      const std::filesystem::path& parent, std::string_view prefix) = 0;
  [[nodiscard]] virtual Status extract(int package_fd, const std::filesystem::path& directory) = 0;
  // rename(2): fails if `to` is a non-empty directory; the error keeps errno's value.
  [[nodiscard]] virtual std::error_code rename(const std::filesystem::path& from,
                                               const std::filesystem::path& to) = 0;
  virtual void remove_all(const std::filesystem::path& path) = 0;
  // With administrator rights: move `bundle` to `backup`, then `extracted` to `bundle`; if that
  // second move fails, move `backup` back to `bundle`. On success `backup` is removed.
  [[nodiscard]] virtual Status replace_as_administrator(const std::filesystem::path& bundle,
                                                        const std::filesystem::path& extracted,
                                                        const std::filesystem::path& backup) = 0;
  // Refreshes the time stamps of `path`; the outcome does not matter.
  virtual void touch(const std::filesystem::path& path) = 0;
};

// Runs a command to completion; success means exit status 0.
using CommandRunner = std::function<Status(const std::vector<std::string>& argv)>;

// Runs `argv` (argv[0] an absolute path, no shell, no PATH search) with posix_spawn, waits for it.
[[nodiscard]] Status run_command(const std::vector<std::string>& argv);

// The administrator step: pkexec running /bin/sh with a fixed script and the three paths as its
// own arguments. The script text is a constant; the paths reach it only as "$1" "$2" "$3", which
// the shell never parses as code, so no character in a path can alter the command. One command
// does all moves, so the user sees one prompt, and the script itself puts the old bundle back when
// the new one cannot be moved in.
std::vector<std::string> administrator_replace_command(const std::filesystem::path& bundle,
                                                       const std::filesystem::path& extracted,
                                                       const std::filesystem::path& backup);

// The real file system. The administrator command is handed to `admin_runner`, so the caller can
// run it where its platform wants the prompt (the main thread) and wait for it.
class SystemInstallOperations : public InstallOperations {
 public:
  explicit SystemInstallOperations(CommandRunner admin_runner = run_command);

  Result<std::filesystem::path> make_unique_directory(const std::filesystem::path& parent,
                                                      std::string_view prefix) override;
  Status extract(int package_fd, const std::filesystem::path& directory) override;
  std::error_code rename(const std::filesystem::path& from,
                         const std::filesystem::path& to) override;
  void remove_all(const std::filesystem::path& path) override;
  Status replace_as_administrator(const std::filesystem::path& bundle,
                                  const std::filesystem::path& extracted,
                                  const std::filesystem::path& backup) override;
  void touch(const std::filesystem::path& path) override;

 private:
  CommandRunner admin_runner_;
};

inline constexpr std::string_view kAdministratorStepFailedText =
    "Failed to move the new app into place";

// Installs a verified package over `bundle` (an absolute path).
[[nodiscard]] Status install_package(const VerifiedPackage& package,
                                     const std::filesystem::path& bundle,
                                     InstallOperations& operations);

// The same for an archive read from `package_fd`, which the caller has verified.
[[nodiscard]] Status install_archive(int package_fd, const std::filesystem::path& bundle,
                                     InstallOperations& operations);

}  // namespace webshell::updater
