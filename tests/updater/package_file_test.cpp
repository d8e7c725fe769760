/*
 * Tests PackageFile, which receives a downloaded package in pieces into a file that has no name in
 * the spool directory. The file is then consumed by verify against a minisign signature. The
 * verified result gives its size and a descriptor that is readable but not writable. Creating the
 * file in a directory that does not exist fails with the system's error text.
 */
#include "facilities/updater/package_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "updater/support/minisign_tool.hpp"
#include "updater/support/scratch_directory.hpp"

namespace webshell::updater {
namespace {

using testing::ScratchDirectory;

// True when the directory iterator starts at its end.
bool has_no_entries(const std::filesystem::path& directory) {
  return std::filesystem::directory_iterator(directory) == std::filesystem::directory_iterator();
}

// The body is 600 KiB of varying bytes, so pieces that were lost, repeated or out of order would
// change the content read back.
TEST(PackageFileTest, VerifiedPackageIsAPrivateNamelessCopyOfTheBody) {
  ScratchDirectory keys, spool;
  const auto key = testing::minisign_generate(keys.path(), "k");
  std::string body(600 * 1024, '\0');
  // i * 31 % 251 gives a repeating but non-uniform byte pattern.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 31 % 251);
  testing::write_file(keys / "p", body);
  // A legacy-mode minisign signature over the same body, base64-encoded.
  const std::string signature =
      testing::base64(testing::minisign_sign(key, keys / "p", testing::MinisignMode::kLegacy));

  auto file = PackageFile::create(spool.path()).value();
  // Small pieces, then one larger than the write buffer.
  ASSERT_TRUE(file.write(std::string_view(body).substr(0, 1000)).ok());
  ASSERT_TRUE(file.write(std::string_view(body).substr(1000, 1000)).ok());
  ASSERT_TRUE(file.write(std::string_view(body).substr(2000)).ok());
  // After the first writes, the spool directory still lists nothing.
  EXPECT_TRUE(has_no_entries(spool.path())) << "the package file must have no name";

  // verify consumes the file, so the unverified object cannot be used afterwards.
  auto package = std::move(file).verify(key.configured(), signature);
  ASSERT_TRUE(package.ok()) << package.error().message;
  struct stat st;
  ASSERT_EQ(::fstat(package->fd(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A link count of zero means the file was never linked into a directory or has already been
  // unlinked.
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(package->size(), body.size());

  std::string read_back(body.size(), '\0');
  EXPECT_EQ(::pread(package->fd(), read_back.data(), read_back.size(), 0),
            static_cast<ssize_t>(body.size()));
  EXPECT_EQ(read_back, body);
  // The installer must not be able to change what was verified.
  EXPECT_LT(::write(package->fd(), "x", 1), 0);
  EXPECT_TRUE(has_no_entries(spool.path()));
}

// create does not make the spool directory itself.
TEST(PackageFileTest, FailsToCreateInAMissingDirectory) {
  ScratchDirectory spool;
  const auto file = PackageFile::create(spool / "missing");
  ASSERT_FALSE(file.ok());
  // The message is the system's text for ENOENT.
  EXPECT_EQ(file.error().message, "No such file or directory");
}

}  // namespace
}  // namespace webshell::updater
