/*
 * Fills PlatformInfo at compile time: darwin when __APPLE__ is defined, else linux; aarch64, else
 * x86_64; each with its opener.
 */
#include "core/platform.hpp"

namespace webshell {

PlatformInfo current_platform_info() {
  PlatformInfo info;
#if defined(__APPLE__)
  info.target = "darwin";
  info.opener = "/usr/bin/open";
#else
  info.target = "linux";
  info.opener = "/usr/bin/xdg-open";
#endif
#if defined(__aarch64__)
  info.arch = "aarch64";
#else
  info.arch = "x86_64";
#endif
  info.bundle_type = "app";
  return info;
}

}  // namespace webshell
