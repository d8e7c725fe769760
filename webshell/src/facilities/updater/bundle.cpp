/*
 * Finds the directory an update should replace, starting from the path of the running executable.
 * running_executable asks the platform for that path. bundle_location then climbs from the
 * executable's directory according to the layout and refuses the filesystem root and the shared
 * system prefixes. Every failure returns the same no_bundle error.
 */
#include "facilities/updater/bundle.hpp"

#include <array>
#include <string_view>
#include <system_error>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

namespace webshell::updater {
namespace {

// The same text that check_for_update reports when no bundle location is known.
constexpr std::string_view kNoBundleText = "Failed to determine updater package extract path.";

constexpr std::array<std::string_view, 3> kSharedLocations = {"/", "/usr", "/usr/local"};

Error no_bundle() { return Error(std::string(kNoBundleText)); }

// The parent of a lexically normal absolute path, or nothing for the root.
bool go_up(std::filesystem::path& path) {
  // The root has no relative path, so climbing stops there instead of returning "/" again.
  if (!path.has_relative_path()) return false;
  path = path.parent_path();
  return true;
}

}  // namespace

Result<std::filesystem::path> bundle_location(const std::filesystem::path& executable,
                                              BundleLayout layout) {
  if (!executable.is_absolute()) return no_bundle();
  std::filesystem::path directory = executable.lexically_normal();
  // "a/b/" normalises to "a/b/"; the executable is the last named component.
  if (!directory.has_filename()) directory = directory.parent_path();
  if (!go_up(directory)) return no_bundle();

  switch (layout) {
    case BundleLayout::kAppBundle:
      // Trace: /Applications/Foo.app/Contents/MacOS/Foo gives the directory .../Contents/MacOS,
      // and two steps up give /Applications/Foo.app.
      if (directory.string().find("Contents/MacOS") != std::string::npos) {
        if (!go_up(directory) || !go_up(directory)) return no_bundle();
      }
      break;
    case BundleLayout::kInstallDirectory:
      // Trace: /opt/app/bin/app climbs to /opt/app. /usr/bin/app climbs to /usr and is then
      // refused by the loop below.
      if (directory.filename() == "bin" && !go_up(directory)) return no_bundle();
      break;
  }
  for (const std::string_view shared : kSharedLocations) {
    if (directory == std::filesystem::path(shared)) return no_bundle();
  }
  return directory;
}

Result<std::filesystem::path> running_executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  // The first call only reports the needed size, including the terminator. c_str below stops at
  // that trailing null.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return no_bundle();
  std::error_code error;
  auto path = std::filesystem::canonical(buffer.c_str(), error);
  if (error) return no_bundle();
  return path;
#else
  std::error_code error;
  // The link target is used as read, without resolving any further links.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !path.is_absolute()) return no_bundle();
  return path;
#endif
}

}  // namespace webshell::updater
