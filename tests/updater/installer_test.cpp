// Installation from gzip-compressed tar archives built at test time: the entry policy, extraction,
// the malicious archive set, and a failure injected at every step of the replacement. After each
// failure the bundle location holds the complete old bundle or the complete new one.

#include "facilities/updater/installer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "updater/support/scratch_directory.hpp"
#include "updater/support/tar_builder.hpp"

namespace webshell::updater {
namespace {

namespace fs = std::filesystem;
using testing::directory;
using testing::file;
using testing::ScratchDirectory;
using testing::symlink;
using testing::TarEntry;

// ---- Entry policy -----------------------------------------------------------------------------

TEST(EntryPolicyTest, Destination) {
  // Each case gives either the destination components or the refusal reason. The top-level
  // directory is always dropped. For example, "pkg/./a//b/" loses "pkg", the "." and the empty
  // component between the slashes, which leaves {"a", "b"}. "pkg" alone gives no components, so it
  // stands for the bundle root itself.
  struct Case {
    const char* path;
    std::vector<std::string> components;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {"tamlo-1.2.3/bin/tamlo", {"bin", "tamlo"}, nullptr},
      {"./bin/tamlo", {"bin", "tamlo"}, nullptr},  // `tar -C dir .`: "." is the first component
      {"pkg/./a//b/", {"a", "b"}, nullptr},
      {"pkg", {}, nullptr},
      {"pkg/", {}, nullptr},
      {"/etc/passwd", {}, "its path is absolute"},
      {"pkg/../../etc", {}, "its path contains a \"..\" component"},
      {"pkg/bin/../tamlo", {}, "its path contains a \"..\" component"},
      {"../pkg/x", {}, "its path contains a \"..\" component"},
      {"", {}, "its path is empty"},
  };
  // SCOPED_TRACE labels any failure with the case's path. A refused path must produce the full
  // message, which is built from the entry's own path followed by the reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto destination = entry_destination(c.path);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(destination.ok()) << destination.error().message;
      EXPECT_EQ(*destination, c.components);
    } else {
      ASSERT_FALSE(destination.ok());
      EXPECT_EQ(destination.error().message, "The update package entry \"" + std::string(c.path) +
                                                 "\" was refused: " + c.refusal);
    }
  }
}

// The link's own components are given without the top-level directory. The cases show that a
// target may climb only as many levels as the link has parent directories. For example, {"bin",
// "tamlo"} sits one level down, so "../lib/tamlo" stays inside, while {"lib", "x"} with "../.."
// climbs two levels and is refused.
TEST(EntryPolicyTest, LinkTargets) {
  struct Case {
    std::vector<std::string> link;
    const char* target;
    bool allowed;
  } cases[] = {
      {{"lib", "libx.so"}, "libx.so.1", true},
      {{"bin", "tamlo"}, "../lib/tamlo", true},
      {{"a", "b", "c"}, "../../x/./y", true},
      {{"link"}, ".", true},
      {{"link"}, "..", false},
      {{"lib", "x"}, "../..", false},
      {{"lib", "x"}, "/etc/passwd", false},
      {{"lib", "x"}, "", false},
      // Going up after going down could pass through another link and leave the directory.
      {{"x", "l"}, "p/../..", false},
      {{"x", "l"}, "p/..", false},
  };
  // Only acceptance is compared here; the refusal texts for links are checked through whole
  // packages in the malicious-package test.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(check_link_target(c.link, c.target).ok(), c.allowed);
  }
}

// ---- Bundles and packages ---------------------------------------------------------------------

// A file tree as comparable text: "d 755", "f 755 content", "l target" per relative path.
using Snapshot = std::map<std::string, std::string>;

// Each path under root, made relative to it, maps to a line of text, so two trees compare with ==.
// A missing root or a root that is not a directory gives an empty map, which equals neither
// expected bundle.
Snapshot snapshot(const fs::path& root) {
  Snapshot tree;
  std::error_code error;
  // symlink_status does not follow a link, and the error_code overload does not throw, so a
  // missing root just fails the test.
  if (!fs::is_directory(fs::symlink_status(root, error))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st;
    // lstat, not stat, so a link is recorded as a link and never as the thing it points to; an
    // entry that cannot be read is left out.
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    char mode[8];
    // Only the permission and special bits are kept, in octal: a mode of 0100755 is written as
    // "755", and the eight bytes hold at most "7777" plus the terminator.
    std::snprintf(mode, sizeof mode, "%o", st.st_mode & 07777);
    const std::string name = it->path().lexically_relative(root).string();
    if (S_ISLNK(st.st_mode)) {
      tree[name] = "l " + fs::read_symlink(it->path()).string();
    } else if (S_ISDIR(st.st_mode)) {
      tree[name] = std::string("d ") + mode;
    } else {
      tree[name] = std::string("f ") + mode + " " + testing::read_file(it->path());
    }
  }
  return tree;
}

// The tree SetUp builds; SetUp asserts this equality before every test, so a later mismatch comes
// from the installation.
const Snapshot kOldBundle = {
    {"bin", "d 755"},
    {"bin/tamlo", "f 755 old program"},
    {"share", "d 755"},
    {"share/data.txt", "f 644 old data"},
};

// What new_package() must install once its top-level directory is stripped. "share" has no entry
// in the package but must exist. share/docs keeps mode 555 even though its README has to be
// written inside it.
const Snapshot kNewBundle = {
    {"bin", "d 755"},
    {"bin/tamlo", "f 755 new program"},
    {"lib", "d 755"},
    {"lib/libtamlo.so.1", "f 644 library"},
    {"lib/libtamlo.so", "l libtamlo.so.1"},
    {"share", "d 755"},
    {"share/data.txt", "f 644 new data"},
    {"share/docs", "d 555"},
    {"share/docs/README", "f 444 read me"},
};

// The top-level directory name is a parameter so that "." can be tested too. entries[2] is
// bin/tamlo, which one test changes by index. Files given without a mode appear as 644 in
// kNewBundle.
std::vector<TarEntry> new_package(const std::string& top = "tamlo-1.2.3") {
  return {
      directory(top),
      directory(top + "/bin"),
      file(top + "/bin/tamlo", "new program", 0755),
      directory(top + "/lib"),
      file(top + "/lib/libtamlo.so.1", "library"),
      symlink(top + "/lib/libtamlo.so", "libtamlo.so.1"),
      file(top + "/share/data.txt", "new data"),  // its directory has no entry of its own
      directory(top + "/share/docs", 0555),       // read-only, yet its file is written
      file(top + "/share/docs/README", "read me", 0444),
  };
}

class InstallerTest : public ::testing::Test {
 protected:
  // Also called directly by the fault-injection test after it removes the bundle, so it must build
  // the old tree from nothing.
  void SetUp() override {
    fs::create_directories(bundle_ / "bin");
    fs::create_directories(bundle_ / "share");
    fs::create_directories(outside_);
    testing::write_file(bundle_ / "bin/tamlo", "old program");
    fs::permissions(bundle_ / "bin/tamlo", fs::perms(0755));
    testing::write_file(bundle_ / "share/data.txt", "old data");
    // Sets the bundle root's mode explicitly, so the tests can see that installation replaces it
    // with the package's top-level directory mode.
    fs::permissions(bundle_, fs::perms(0755));
    ASSERT_EQ(snapshot(bundle_), kOldBundle);
  }

  Status install(const std::vector<TarEntry>& entries, InstallOperations& operations) {
    testing::write_tar_gz(package_, entries);
    return install_file(operations);
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions returning
  // void. The descriptor stays owned by this helper and is closed after install_archive returns.
  Status install_file(InstallOperations& operations) {
    const int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    Status status = install_archive(fd, bundle_, operations);
    ::close(fd);
    return status;
  }

  // Whatever the installation left beside the bundle.
  std::vector<std::string> leftovers() const {
    // Any extraction or backup directory that installation creates beside the bundle shows up here
    // by name.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(apps_)) {
      if (entry.path() != bundle_) names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Members are initialized in declaration order, so scratch_ must come before the paths built
  // from it.
  ScratchDirectory scratch_;
  const fs::path apps_ = scratch_ / "apps";
  const fs::path bundle_ = apps_ / "tamlo";
  const fs::path outside_ = scratch_ / "outside";
  const fs::path package_ = scratch_ / "update.tar.gz";
  SystemInstallOperations system_;
};

// A successful install must also restore the archived modification time, take the bundle root's
// mode from the top-level entry, and remove every temporary directory.
TEST_F(InstallerTest, ReplacesTheBundleWithThePackagesTree) {
  auto entries = new_package();
  // A fixed timestamp on bin/tamlo, so the check below can tell a restored time from the
  // extraction time.
  entries[2].mtime = 1'500'000'000;
  ASSERT_TRUE(install(entries, system_).ok());
  EXPECT_EQ(snapshot(bundle_), kNewBundle);
  EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0755));
  struct stat st;
  ASSERT_EQ(::stat((bundle_ / "bin/tamlo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'500'000'000);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallerTest, PackageMadeFromInsideItsDirectoryInstallsTheSame) {
  // `tar -C tree .` gives "./bin/tamlo": "." is the top-level directory.
  ASSERT_TRUE(install(new_package("."), system_).ok());
  EXPECT_EQ(snapshot(bundle_), kNewBundle);
}

// Set-user-ID, set-group-ID and sticky bits are stripped: 04755 becomes 755, 02711 becomes 711,
// and 01777 becomes 777.
TEST_F(InstallerTest, KeepsOnlyPermissionBits) {
  ASSERT_TRUE(install({directory("p", 0750), file("p/suid", "x", 04755), file("p/sgid", "x", 02711),
                       directory("p/tmp", 01777)},
                      system_)
                  .ok());
  EXPECT_EQ(snapshot(bundle_),
            (Snapshot{{"suid", "f 755 x"}, {"sgid", "f 711 x"}, {"tmp", "d 777"}}));
  // The 0750 of the top-level entry "p" becomes the bundle root's own mode.
  EXPECT_EQ(fs::status(bundle_).permissions(), fs::perms(0750));
}

// The absolute-path case points into outside_, so a write that escaped the bundle would show up
// there.
TEST_F(InstallerTest, RefusesMaliciousPackagesAndKeepsTheOldBundle) {
  const std::string outside = outside_.string();
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* error;  // a part of the error text
  };
  // The cases cover escaping links, writing through a link, link chains, hard links, special
  // files, entries beside the single top-level directory, a package with nothing but that
  // directory, and a file replacing a directory already extracted. Each error is matched as a
  // substring.
  std::vector<Case> cases = {
      {"absolute path", {directory("p"), file(outside + "/evil", "x")}, "its path is absolute"},
      {"dot-dot path", {directory("p"), file("p/../../outside/evil", "x")}, "\"..\" component"},
      {"absolute link", {directory("p"), symlink("p/etc", "/etc")}, "absolute path"},
      {"escaping link", {directory("p"), symlink("p/out", "../../outside")}, "leads outside"},
      {"file through a link",
       {directory("p"), directory("p/bin"), symlink("p/alias", "bin"), file("p/alias/evil", "x")},
       "written through a symbolic link"},
      {"chained links",
       {directory("p/x"), symlink("p/x/up", ".."), symlink("p/x/out", "up/../..")},
       "goes up after going down"},
      {"hard link",
       {directory("p"), file("p/a", "x"), {"p/b", TarEntry::Type::kHardLink, "p/a"}},
       "hard link"},
      {"hard link outside",
       {directory("p"), {"p/passwd", TarEntry::Type::kHardLink, "/etc/passwd"}},
       "hard link"},
      {"device node",
       {directory("p"), {"p/null", TarEntry::Type::kCharacterDevice, ""}},
       "not a regular file"},
      {"fifo", {directory("p"), {"p/fifo", TarEntry::Type::kFifo, ""}}, "not a regular file"},
      {"file beside the top-level directory", {file("README", "x")}, "top-level directory"},
      {"empty", {directory("p")}, "The update package is empty"},
      {"directory replaced by a file",
       {directory("p/bin"), file("p/bin/tamlo", "x"), file("p/bin", "x")},
       "a directory of the same name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Status status = install(c.entries, system_);
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message.find(c.error), std::string::npos) << status.error().message;
    EXPECT_EQ(snapshot(bundle_), kOldBundle);
    EXPECT_TRUE(leftovers().empty());
    // Checked after every case, so a partial write outside the bundle is caught even when the
    // error text is right.
    EXPECT_TRUE(fs::is_empty(outside_));
  }
}

TEST_F(InstallerTest, ANonArchiveFailsWithTheReadersText) {
  // Not gzip data at all, so the archive reader fails before any entry is read.
  testing::write_file(package_, "this is not a gzip-compressed tar archive");
  const Status status = install_file(system_);
  ASSERT_FALSE(status.ok());
  // The reader's own message is passed through unchanged.
  EXPECT_EQ(status.error().message, "Unrecognized archive format");
  EXPECT_EQ(snapshot(bundle_), kOldBundle);
  EXPECT_TRUE(leftovers().empty());
}

// A ustar header of type `type` ('0' file, '5' directory) that claims `octal_size` bytes.
std::string tar_header(const std::string& name, char type, const std::string& octal_size) {
  // Builds a 512-byte ustar header by hand so the size field can claim more bytes than follow it.
  // Name, mode, uid, gid, size, mtime, checksum, type and magic sit at the standard ustar offsets.
  std::string header(512, '\0');
  auto put = [&](std::size_t at, const std::string& value) {
    header.replace(at, value.size(), value);
  };
  put(0, name);
  put(100, "0000755");
  put(108, "0000000");
  put(116, "0000000");
  put(124, octal_size);
  put(136, "13000000000");
  // ustar computes the checksum with its own field filled with eight spaces.
  put(148, "        ");
  header[156] = type;
  put(257, std::string("ustar\0", 6) + "00");
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%06o", sum);
  // The sum is written as six octal digits followed by a NUL and a space, overwriting the spaces
  // that were summed.
  put(148, std::string(checksum, 6) + std::string("\0 ", 2));
  return header;
}

// The whole install must fail and leave the old bundle. The second half calls extract_archive
// alone to see what a partial extraction leaves on disk.
TEST_F(InstallerTest, AHugeSizeClaimLeavesNoHugeFile) {
  // The header claims 8 GiB; the archive holds 4 KiB of it and ends.
  testing::write_gzip(package_, tar_header("p/", '5', "00000000000") +
                                    tar_header("p/big", '0', "77777777777") +
                                    std::string(4096, 'x'));
  const Status status = install_file(system_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(snapshot(bundle_), kOldBundle);
  EXPECT_TRUE(leftovers().empty());

  // What extraction alone leaves behind: no more than the bytes it read.
  const fs::path target = scratch_ / "extracted";
  // Extraction strips the top-level "p/", so the claimed file lands at target/big.
  fs::create_directory(target);
  const int fd = ::open(package_.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_FALSE(extract_archive(fd, target).ok());
  ::close(fd);
  struct stat st;
  ASSERT_EQ(::stat((target / "big").c_str(), &st), 0);
  EXPECT_LE(st.st_size, 4096);
  // st_blocks counts 512-byte units, so the file may occupy at most about the 4096 bytes read. It
  // must not be extended or preallocated to the claimed size.
  EXPECT_LE(st.st_blocks * 512, 8192);
}

// ---- Failures injected into the replacement ---------------------------------------------------

// Runs the administrator command without pkexec: the fixed script with the same arguments.
Status run_without_pkexec(const std::vector<std::string>& argv) {
  // argv[0] is the pkexec path, so the rest ("/bin/sh" and its arguments) runs as the current
  // user.
  return run_command(std::vector<std::string>(argv.begin() + 1, argv.end()));
}

// An administrator runner that fails without running anything, as a dismissed prompt would.
Status cancelled_prompt(const std::vector<std::string>&) { return Error("pkexec did not succeed"); }

// A failure for one step; the step names are those counted by FaultyOperations::hit.
struct Fault {
  std::string step;  // "mkdir", "extract", "rename", "admin", "touch", "remove"
  int call;          // 1-based call of that step that fails
  // EIO by default; the expected messages are its strerror text, "Input/output error".
  int error = EIO;
};

// Each override counts its step and then either reports the injected error or delegates to the
// real operation. For remove_all and touch, which return nothing, a fault simply skips the action.
// rename returns an errno-based error_code, so the installer can tell EACCES or EPERM from other
// errors.
class FaultyOperations : public SystemInstallOperations {
 public:
  FaultyOperations(std::vector<Fault> faults, CommandRunner admin)
      : SystemInstallOperations(std::move(admin)), faults_(std::move(faults)) {}

  Result<fs::path> make_unique_directory(const fs::path& parent, std::string_view prefix) override {
    if (const int e = hit("mkdir")) return Error(std::strerror(e));
    return SystemInstallOperations::make_unique_directory(parent, prefix);
  }
  Status extract(int fd, const fs::path& directory) override {
    if (const int e = hit("extract")) return Error(std::strerror(e));
    return SystemInstallOperations::extract(fd, directory);
  }
  std::error_code rename(const fs::path& from, const fs::path& to) override {
    if (const int e = hit("rename")) return {e, std::generic_category()};
    return SystemInstallOperations::rename(from, to);
  }
  void remove_all(const fs::path& path) override {
    if (!hit("remove")) SystemInstallOperations::remove_all(path);
  }
  Status replace_as_administrator(const fs::path& bundle, const fs::path& extracted,
                                  const fs::path& backup) override {
    if (const int e = hit("admin")) return Error(std::strerror(e));
    return SystemInstallOperations::replace_as_administrator(bundle, extracted, backup);
  }
  void touch(const fs::path& path) override {
    if (!hit("touch")) SystemInstallOperations::touch(path);
  }

 private:
  // The count is incremented before the faults are checked, so calls are numbered from 1 and
  // failed calls count too. Several faults may hit one step at different calls.
  int hit(const std::string& step) {
    const int call = ++calls_[step];
    for (const Fault& f : faults_) {
      if (f.step == step && f.call == call) return f.error;
    }
    return 0;
  }

  std::vector<Fault> faults_;
  std::map<std::string, int> calls_;
};

// The mkdir calls number across attempts: mkdir 1 is the directory beside the bundle, and mkdir 2
// is either the fallback in the temporary directory or the backup directory. rename 1 moves the
// bundle out and rename 2 moves the new bundle in. EACCES or EPERM on rename 1 switches to the
// administrator step, which succeeds here through run_without_pkexec.
TEST_F(InstallerTest, EveryInjectedFailureLeavesACompleteBundle) {
  enum Outcome { kOld, kNew };
  struct Case {
    const char* name;
    std::vector<Fault> faults;
    Outcome outcome;
    const char* error;  // nullptr: the installation succeeds
  } cases[] = {
      {"extraction directory beside the bundle (falls back to the temporary directory)",
       {{"mkdir", 1}},
       kNew,
       nullptr},
      {"extraction directory anywhere", {{"mkdir", 1}, {"mkdir", 2}}, kOld, "Input/output error"},
      {"backup directory", {{"mkdir", 2}}, kOld, "Input/output error"},
      {"extraction", {{"extract", 1}}, kOld, "Input/output error"},
      {"moving the bundle out", {{"rename", 1}}, kOld, "Input/output error"},
      {"moving the bundle out, read-only parent: administrator step",
       {{"rename", 1, EACCES}},
       kNew,
       nullptr},
      {"moving the bundle out, not permitted: administrator step",
       {{"rename", 1, EPERM}},
       kNew,
       nullptr},
      {"administrator step",
       {{"rename", 1, EACCES}, {"admin", 1}},
       kOld,
       "Failed to move the new app into place"},
      {"moving the new bundle in", {{"rename", 2}}, kOld, "Input/output error"},
      {"touch", {{"touch", 1}}, kNew, nullptr},
      {"clean-up", {{"remove", 1}}, kNew, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A previous case may have installed the new bundle, so the old one is rebuilt from scratch.
    testing::remove_tree(bundle_);
    SetUp();
    // A fresh object per case, so every step's call count starts at zero.
    FaultyOperations operations(c.faults, run_without_pkexec);
    const Status status = install(new_package(), operations);
    EXPECT_EQ(snapshot(bundle_), c.outcome == kOld ? kOldBundle : kNewBundle);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok()) << status.error().message;
    } else {
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.error().message, c.error);
    }
    // Only a failed clean-up may leave something behind.
    if (c.faults[0].step != "remove") {
      EXPECT_TRUE(leftovers().empty());
    }
    // Clears what a failed clean-up left, so the next case starts from an empty apps directory.
    for (const auto& name : leftovers()) testing::remove_tree(apps_ / name);
  }
}

TEST_F(InstallerTest, OldBundleIsKeptWhenItCannotBePutBack) {
  // Moving the new bundle in fails, and then putting the old one back (rename 3) fails too.
  FaultyOperations operations({{"rename", 2}, {"rename", 3}}, run_without_pkexec);
  const Status status = install(new_package(), operations);
  ASSERT_FALSE(status.ok());
  ASSERT_EQ(leftovers().size(), 1u);
  // The old bundle survives as "tamlo" inside the single leftover directory, and the error message
  // names that path.
  const fs::path kept = apps_ / leftovers()[0] / "tamlo";
  EXPECT_EQ(status.error().message,
            "Input/output error; the previous version is kept at " + kept.string());
  EXPECT_EQ(snapshot(kept), kOldBundle);
}

TEST_F(InstallerTest, CancelledAdministratorPromptKeepsTheOldBundle) {
  // The bundle's parent refuses the move, and the administrator step then fails.
  FaultyOperations operations({{"rename", 1, EACCES}}, cancelled_prompt);
  const Status status = install(new_package(), operations);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(bundle_), kOldBundle);
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(InstallerTest, AdministratorScriptPutsTheOldBundleBackWhenTheNewOneCannotMoveIn) {
  // The script's second move fails (its source is gone); it must move the old bundle back.
  const CommandRunner lose_extracted = [](const std::vector<std::string>& argv) {
    auto changed = argv;
    changed[6] += ".missing";
    return run_without_pkexec(changed);
  };
  FaultyOperations operations({{"rename", 1, EACCES}}, lose_extracted);
  const Status status = install(new_package(), operations);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "Failed to move the new app into place");
  EXPECT_EQ(snapshot(bundle_), kOldBundle);
  EXPECT_TRUE(leftovers().empty());
}

TEST(AdministratorCommandTest, PathsAreArgumentsNeverCode) {
  // Every path contains quotes, command substitution, separators, variables, a backslash and a
  // glob. If the script interpreted a path as code, a file named PWNED would appear.
  ScratchDirectory scratch;
  // Every character that a shell would act on, in all three paths.
  const std::string odd = "a \"b\" 'c' $(touch PWNED) `touch PWNED` ; touch PWNED & $HOME \\ *";
  const fs::path bundle = scratch / (odd + " bundle");
  const fs::path extracted = scratch / (odd + " new");
  const fs::path backup = scratch / (odd + " old");
  fs::create_directories(bundle);
  testing::write_file(bundle / "version", "old");
  fs::create_directories(extracted);
  testing::write_file(extracted / "version", "new");

  // Eight arguments: pkexec, the shell, three arguments not checked here, and then each path as a
  // separate argument.
  const auto argv = administrator_replace_command(bundle, extracted, backup);
  ASSERT_EQ(argv.size(), 8u);
  EXPECT_EQ(argv[0], "/usr/bin/pkexec");
  EXPECT_EQ(argv[1], "/bin/sh");
  EXPECT_EQ(std::vector<std::string>(argv.begin() + 5, argv.end()),
            (std::vector<std::string>{bundle.string(), extracted.string(), backup.string()}));

  // The script must move the new tree in, and leave neither the extracted nor the backup path
  // behind.
  ASSERT_TRUE(run_without_pkexec(argv).ok());
  EXPECT_EQ(testing::read_file(bundle / "version"), "new");
  EXPECT_FALSE(fs::exists(extracted));
  EXPECT_FALSE(fs::exists(backup));
  // PWNED is checked both relative to the working directory and in scratch, since a stray command
  // could run in either.
  EXPECT_FALSE(fs::exists("PWNED"));
  EXPECT_FALSE(fs::exists(scratch / "PWNED"));
}

}  // namespace
}  // namespace webshell::updater
