#pragma once
// The URL Standard's "domain to ASCII" (not strict): UTS #46 ToASCII with non-transitional
// processing, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off, CheckBidi and CheckJoiners
// on. libidn2 supplies the mapping and the label checks; the options it lacks are emulated here.

#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

// `domain` is UTF-8 (already percent-decoded). The result is lower-case ASCII; the caller still
// checks it for forbidden domain code points.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain);

}  // namespace webshell
