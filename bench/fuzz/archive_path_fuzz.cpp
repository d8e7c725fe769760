// Archive entry paths and link targets come from the update package. Whatever the policy accepts
// must stay inside the extraction directory: accepted entry paths are plain names, and an accepted
// link target, resolved from the link's directory, never climbs above it even if every name in it
// were itself a link (which is why ".." may only lead the target).
//
// The input is an entry path; when it holds a line break, the rest is that entry's link target.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "facilities/updater/installer.hpp"

using namespace webshell::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t newline = input.find('\n');
  const std::string_view path = input.substr(0, newline);
  const auto components = entry_destination(path);
  if (!components.ok()) return 0;
  for (const std::string& c : *components) {
    if (c.empty() || c == "." || c == ".." || c.find('/') != std::string::npos) std::abort();
  }
  if (newline == std::string_view::npos || components->empty()) return 0;

  const std::string_view target = input.substr(newline + 1);
  if (!check_link_target(*components, target).ok()) return 0;
  if (target.empty() || target.front() == '/') std::abort();
  // Depth below the extraction directory while walking the target from the link's directory.
  long depth = static_cast<long>(components->size()) - 1;
  bool named = false;
  std::string_view rest = target;
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part == "..") {
      if (named || --depth < 0) std::abort();
    } else if (!part.empty() && part != ".") {
      named = true;
      ++depth;
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return 0;
}
