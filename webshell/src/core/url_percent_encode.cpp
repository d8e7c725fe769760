/*
 * Decides which bytes each encode set covers, encodes by copying runs of unchanged bytes, and
 * decodes "%XX" escapes. compute_membership defines the sets at compile time, and build_table
 * folds them into one byte of flags per ASCII character. in_percent_encode_set and
 * percent_encode_append read that table, and bytes from 0x80 up never reach it.
 */
#include "core/url_percent_encode.hpp"

#include <array>
#include <cstdint>

namespace webshell {
namespace {

constexpr bool is_one_of(unsigned char c, std::string_view chars) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// The sets as the standard defines them, each in terms of the one it extends.
constexpr bool compute_membership(unsigned char c, PercentEncodeSet set) {
  using S = PercentEncodeSet;
  // Every set includes the C0 control set, which here also takes DEL and everything above ASCII.
  if (c < 0x20 || c >= 0x7F) return true;
  switch (set) {
    case S::kC0Control:
      return false;
    case S::kFragment:
      return is_one_of(c, " \"<>`");
    case S::kQuery:
      return is_one_of(c, " \"#<>");
    case S::kSpecialQuery:
      return compute_membership(c, S::kQuery) || c == '\'';
    case S::kPath:
      return compute_membership(c, S::kQuery) || is_one_of(c, "?^`{}");
    case S::kUserinfo:
      return compute_membership(c, S::kPath) || is_one_of(c, "/:;=@[\\]|");
    case S::kComponent:
      return compute_membership(c, S::kUserinfo) || is_one_of(c, "$%&+,");
    case S::kFormUrlencoded:
      return compute_membership(c, S::kComponent) || is_one_of(c, "!'()~");
  }
  return true;
}

// Each set is one bit of a uint8_t, so the table can hold at most eight sets, one per enumerator.
constexpr uint8_t bit(PercentEncodeSet set) { return uint8_t{1} << static_cast<int>(set); }

// One bit per set for each ASCII byte, so that the encoder's inner loop is a table lookup.
constexpr std::array<uint8_t, 128> build_table() {
  std::array<uint8_t, 128> table{};
  for (int c = 0; c < 128; ++c) {
    // The loop bound assumes kFormUrlencoded is the last enumerator and that the values run from 0
    // without gaps.
    for (int s = 0; s <= static_cast<int>(PercentEncodeSet::kFormUrlencoded); ++s) {
      const auto set = static_cast<PercentEncodeSet>(s);
      if (compute_membership(static_cast<unsigned char>(c), set)) table[c] |= bit(set);
    }
  }
  return table;
}

constexpr std::array<uint8_t, 128> kSetTable = build_table();
constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_percent_encode_set(unsigned char byte, PercentEncodeSet set) {
  return byte >= 0x80 || (kSetTable[byte] & bit(set)) != 0;
}

void percent_encode_append(std::string_view input, PercentEncodeSet set, std::string& out) {
  // Copy runs of bytes that stay as they are in one go; most components have no byte to encode.
  size_t run_begin = 0;
  for (size_t i = 0; i < input.size(); ++i) {
    const auto byte = static_cast<unsigned char>(input[i]);
    if (!in_percent_encode_set(byte, set)) continue;
    // The unchanged run is flushed before each escape. For "a b" in the query set this writes "a",
    // then "%20", and the final append writes "b".
    out.append(input, run_begin, i - run_begin);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    run_begin = i + 1;
  }
  out.append(input, run_begin, input.size() - run_begin);
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // An escape needs two bytes after the '%', so "%4" at the end, or "%4g", is copied unchanged.
    // "%%41" decodes to "%A".
    if (input[i] == '%' && i + 2 < input.size()) {
      const int high = hex_value(input[i + 1]);
      const int low = hex_value(input[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += input[i];
  }
  return out;
}

}  // namespace webshell
