#pragma once
// The URL Standard's host parser: domains (through IDNA), IPv4 addresses in all their number
// forms, IPv6 addresses and the opaque hosts of non-special URLs. Hosts are only ever needed in
// their serialized form, so that is what the parser returns.

#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

enum class HostKind {
  kSpecial,  // a special URL's host: percent-decoded, IDNA, IPv4
  kOpaque,   // a non-special URL's host: checked and percent-encoded as is
};

// Parses `input` (the raw text between the authority's "@" and its port or path) and returns the
// serialized host. Errors read "invalid URL: ...".
[[nodiscard]] Result<std::string> parse_host(std::string_view input, HostKind kind);

}  // namespace webshell
