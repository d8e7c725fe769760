#pragma once
// Where the running application lives on disk: the directory that an update replaces.

#include <filesystem>

#include "webshell/result.hpp"

namespace webshell::updater {

enum class BundleLayout {
  // Linux: an install directory such as /opt/tamlo-desktop holding bin/, lib/, share/. The bundle
  // is the directory above bin/ when the executable sits in a bin/ directory, otherwise the
  // executable's own directory.
  kInstallDirectory,
  // macOS: an application bundle; an executable under ".../Foo.app/Contents/MacOS" belongs to
  // ".../Foo.app", otherwise the executable's own directory is used.
  kAppBundle,
};

// The bundle that holds `executable` (an absolute path), or "Failed to determine updater package
// extract path." when there is none. A location shared with the rest of the system (the root
// directory, /usr, /usr/local) is never an application's own, so it is refused too: replacing it
// would remove everything else installed there.
[[nodiscard]] Result<std::filesystem::path> bundle_location(const std::filesystem::path& executable,
                                                            BundleLayout layout);

// The absolute path of the running executable.
[[nodiscard]] Result<std::filesystem::path> running_executable();

}  // namespace webshell::updater
