#pragma once
// Punycode (RFC 3492), the encoding of IDNA labels after their "xn--" prefix.

#include <optional>
#include <string>
#include <string_view>

namespace webshell {

// Encodes code points; nullopt only on arithmetic overflow, which real labels never reach.
std::optional<std::string> punycode_encode(std::u32string_view input);

// Decodes the part after "xn--"; nullopt when it is not valid Punycode (a non-basic code point
// before the last delimiter, a bad digit, a truncated number, overflow, or a result that is not a
// Unicode scalar value). Digits are accepted in either case.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace webshell
