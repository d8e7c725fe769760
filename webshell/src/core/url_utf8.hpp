#pragma once
// The little UTF-8 the URL parser needs: repairing input that is not UTF-8, and converting labels
// to and from code points for IDNA and Punycode.

#include <string>
#include <string_view>

namespace webshell {

// Whether `input` is well-formed UTF-8 (no surrogates, no overlong forms, nothing above U+10FFFF).
bool is_utf8(std::string_view input);

// Decodes `input` the way the Encoding Standard's UTF-8 decoder does, replacing each maximal
// ill-formed subsequence with U+FFFD, and returns the re-encoded text.
std::string repair_utf8(std::string_view input);

// Code points of well-formed UTF-8 (check with is_utf8 or repair first).
std::u32string utf8_to_utf32(std::string_view input);

void append_utf8(char32_t code_point, std::string& out);
std::string utf32_to_utf8(std::u32string_view input);

}  // namespace webshell
