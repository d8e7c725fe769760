// URLs reach the shell from other applications (deep links), from pages and from update servers;
// none may crash the parser. A serialized URL must be a fixed point: parsing an href gives the same
// href and the same components, and an href is plain ASCII.
//
// The input is tried as a URL on its own, and, when it holds a line break, as a base URL (the first
// line) with a URL to resolve against it (the rest).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/url.hpp"

namespace {

void check_fixed_point(const webshell::Url& url) {
  for (char c : url.href()) {
    if (static_cast<unsigned char>(c) >= 0x80) std::abort();
  }
  auto again = webshell::Url::parse(url.href());
  if (!again.ok()) std::abort();
  const webshell::Url& other = again.value();
  if (other.href() != url.href() || other.scheme_view() != url.scheme_view() ||
      other.username() != url.username() || other.password() != url.password() ||
      other.host_view() != url.host_view() || other.has_host() != url.has_host() ||
      other.port() != url.port() || other.path_view() != url.path_view() ||
      other.query_view() != url.query_view() || other.fragment_view() != url.fragment_view() ||
      other.has_opaque_path() != url.has_opaque_path() || other.origin() != url.origin()) {
    std::abort();
  }
}

void parse_and_check(std::string_view input, const webshell::Url* base) {
  auto url = webshell::Url::parse(input, base);
  if (url.ok()) check_fixed_point(url.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  parse_and_check(input, nullptr);

  const size_t newline = input.find('\n');
  if (newline != std::string_view::npos) {
    auto base = webshell::Url::parse(input.substr(0, newline));
    if (base.ok()) parse_and_check(input.substr(newline + 1), &base.value());
  }
  return 0;
}
