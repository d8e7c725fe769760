/*
 * Checks, repairs and converts UTF-8. sequence_length judges one sequence at a time against the
 * Unicode ranges for well-formed UTF-8, and both is_utf8 and repair_utf8 walk the input with it.
 * The UTF-8 to UTF-32 conversion does no checking of its own, so it expects well-formed input such
 * as repair_utf8 returns.
 */
#include "core/url_utf8.hpp"

#include <cstdint>

namespace webshell {
namespace {

// Length of the well-formed sequence that starts at `pos`, or 0 when it is ill-formed; `*bad` then
// gets the length of the maximal ill-formed subpart, which is replaced by one U+FFFD.
size_t sequence_length(std::string_view s, size_t pos, size_t* bad) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  if (lead < 0x80) return 1;
  size_t needed = 0;
  unsigned char lower = 0x80, upper = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // The narrowed second-byte ranges refuse overlong forms (after E0 and F0), surrogates (after
    // ED) and code points above U+10FFFF (after F4).
    if (lead == 0xE0) lower = 0xA0;
    if (lead == 0xED) upper = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) lower = 0x90;
    if (lead == 0xF4) upper = 0x8F;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t seen = 1; seen <= needed; ++seen) {
    if (pos + seen >= s.size()) {
      *bad = seen;
      return 0;
    }
    const auto byte = static_cast<unsigned char>(s[pos + seen]);
    if (byte < lower || byte > upper) {
      *bad = seen;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_utf8(std::string_view input) {
  for (size_t i = 0; i < input.size();) {
    if (static_cast<unsigned char>(input[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t bad = 0;
    const size_t n = sequence_length(input, i, &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repair_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  for (size_t i = 0; i < input.size();) {
    size_t bad = 0;
    const size_t n = sequence_length(input, i, &bad);
    if (n == 0) {
      // These three bytes encode U+FFFD. i then skips exactly the bad subpart, which is never
      // shorter than one byte, so the loop always advances.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(input, i, n);
      i += n;
    }
  }
  return out;
}

std::u32string utf8_to_utf32(std::string_view input) {
  std::u32string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size();) {
    const auto lead = static_cast<unsigned char>(input[i]);
    char32_t cp;
    size_t n;
    if (lead < 0x80) {
      cp = lead;
      n = 1;
    } else if (lead < 0xE0) {
      cp = lead & 0x1F;
      n = 2;
    } else if (lead < 0xF0) {
      cp = lead & 0x0F;
      n = 3;
    } else {
      cp = lead & 0x07;
      n = 4;
    }
    // The lead byte alone sets the length, and continuation bytes are not checked. The bound keeps
    // a truncated last sequence from reading past the end.
    for (size_t k = 1; k < n && i + k < input.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(input[i + k]) & 0x3F);
    }
    out += cp;
    i += n;
  }
  return out;
}

void append_utf8(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf32_to_utf8(std::u32string_view input) {
  std::string out;
  out.reserve(input.size());
  for (char32_t cp : input) append_utf8(cp, out);
  return out;
}

}  // namespace webshell
