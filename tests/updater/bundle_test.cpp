/*
 * Checks how bundle_location turns the running executable's path into the directory an update
 * would replace, under the install-directory and app-bundle layouts, and that running_executable
 * reports this test program. Each table case either names the expected directory or expects the
 * one fixed failure text. Paths under shared system prefixes, the root itself, relative paths and
 * the empty path must all fail rather than yield a directory.
 */
#include "facilities/updater/bundle.hpp"

#include <gtest/gtest.h>

namespace webshell::updater {
namespace {

// Under kInstallDirectory the path is normalised and then a final bin directory is dropped, so
// /opt/tamlo/./bin/../bin/x gives /opt/tamlo, while a directory merely starting with bin, such as
// /opt/binary, is kept. Under kAppBundle the directory holding Contents/MacOS is taken; outside
// that shape the executable's own directory is used.
TEST(BundleTest, LocationOfTheRunningBundle) {
  constexpr auto kLinux = BundleLayout::kInstallDirectory;
  constexpr auto kMac = BundleLayout::kAppBundle;
  const char* const kNone = "";
  struct Case {
    const char* executable;
    BundleLayout layout;
    const char* bundle;  // kNone: "Failed to determine updater package extract path."
  } cases[] = {
      {"/opt/tamlo-desktop/bin/tamlo-desktop", kLinux, "/opt/tamlo-desktop"},
      {"/opt/tamlo-desktop/tamlo-desktop", kLinux, "/opt/tamlo-desktop"},
      {"/home/u/.local/share/tamlo/bin/tamlo-desktop", kLinux, "/home/u/.local/share/tamlo"},
      {"/opt/tamlo/./bin/../bin/tamlo-desktop", kLinux, "/opt/tamlo"},
      {"/opt/binary/tamlo-desktop", kLinux, "/opt/binary"},
      {"/Applications/Tamlo.app/Contents/MacOS/Tamlo", kMac, "/Applications/Tamlo.app"},
      {"/Users/u/Tamlo.app/Contents/MacOS/Tamlo", kMac, "/Users/u/Tamlo.app"},
      {"/opt/tamlo/bin/tamlo-desktop", kMac, "/opt/tamlo/bin"},
      // Only the macOS rule climbs out of Contents/MacOS.
      {"/x/Tamlo.app/Contents/MacOS/Tamlo", kLinux, "/x/Tamlo.app/Contents/MacOS"},
      // Shared prefixes are not a bundle: replacing them would remove everything else in them.
      {"/usr/bin/tamlo-desktop", kLinux, kNone},
      {"/usr/local/bin/tamlo-desktop", kLinux, kNone},
      {"/bin/tamlo-desktop", kLinux, kNone},
      {"/tamlo-desktop", kLinux, kNone},
      {"/Contents/MacOS/Tamlo", kMac, kNone},
      {"/", kLinux, kNone},
      {"relative/bin/tamlo-desktop", kLinux, kNone},
      {"", kMac, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const auto bundle = bundle_location(c.executable, c.layout);
    // Cases whose expected location is kNone must fail with the fixed text; the others must
    // succeed with exactly the expected path.
    if (*c.bundle == '\0') {
      // The streamed message is evaluated only when the assertion fails, that is when a path is
      // present, so dereferencing the result there is valid.
      ASSERT_FALSE(bundle.ok()) << bundle->string();
      EXPECT_EQ(bundle.error().message, "Failed to determine updater package extract path.");
    } else {
      // Likewise the error is read only when the assertion fails, when the result holds an error.
      ASSERT_TRUE(bundle.ok()) << bundle.error().message;
      EXPECT_EQ(*bundle, c.bundle);
    }
  }
}

TEST(BundleTest, RunningExecutableIsThisTestProgram) {
  const auto executable = running_executable();
  ASSERT_TRUE(executable.ok());
  // Only the file name is compared, because the directory the test binary runs from depends on the
  // build.
  EXPECT_EQ(executable->filename(), "updater_tests");
}

}  // namespace
}  // namespace webshell::updater
