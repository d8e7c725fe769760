#pragma once
// The update client as the shell's "updater" facility: settings from the configuration, and the
// commands check, download, install and download_and_install for page scripts.
//
// Thread rule: command handlers run on the main thread, read their arguments and look up handles
// there, then do the network and file work on the shell's worker pool. Handles are added to a
// web view's resource table from the main thread, and only while that web view exists, so a web
// view that went away during a download never gets a new table.

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "facilities/updater/installer.hpp"
#include "webshell/app.hpp"

namespace webshell::updater {

// The client's own product token in the User-Agent header: "webshell-updater/{version}".
inline constexpr std::string_view kUpdaterProduct = "webshell-updater";
inline constexpr std::string_view kUpdaterVersion = "0.1.0";

// What tests replace; the defaults are the real application's.
struct UpdaterFacilityOptions {
  // Where installations go. By default the bundle that holds the running executable.
  std::optional<std::filesystem::path> bundle_location;
  // A PEM file trusted instead of the system store (a test CA). Verification stays on.
  std::optional<std::filesystem::path> extra_ca_file;
  // Runs the administrator step (pkexec); by default in a child process that the installing
  // worker waits for.
  CommandRunner administrator_runner = run_command;
};

std::unique_ptr<Facility> make_updater_facility(UpdaterFacilityOptions options = {});

// Text of an installation refused because the application runs from its build directory: that
// directory is the developer's work, not an installed bundle, and replacing it would delete it.
inline constexpr std::string_view kBuildTreeText =
    "The application runs from its build directory, which an update does not replace";

}  // namespace webshell::updater
