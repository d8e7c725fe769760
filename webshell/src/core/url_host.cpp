/*
 * Turns the raw host text of a URL into its serialized form. parse_host picks a path by the text's
 * shape and kind. Bracketed text goes through parse_ipv6 and serialize_ipv6, and an opaque host is
 * only checked and percent-encoded. A special host is percent-decoded, repaired to UTF-8, mapped
 * by domain_to_ascii and checked again, then replaced by its IPv4 address when its last label
 * looks numeric. Each failure returns an Error reading "invalid URL: ...".
 */
#include "core/url_host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "core/url_idna.hpp"
#include "core/url_percent_encode.hpp"
#include "core/url_utf8.hpp"

namespace webshell {
namespace {

Error host_error(std::string_view reason) { return Error("invalid URL: " + std::string(reason)); }

bool is_forbidden_host_code_point(unsigned char c) {
  // The length is given explicitly because the set starts with NUL, which would otherwise end the
  // literal. '%' is absent, so an opaque host may keep its percent escapes.
  static constexpr std::string_view kForbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---- IPv4 ------------------------------------------------------------------------------------

// Any value above this fails every IPv4 check, so larger numbers need not be told apart; capping
// keeps "0x" followed by a hundred digits from overflowing.
constexpr uint64_t kIpv4NumberCap = uint64_t{1} << 40;

// An IPv4 part: decimal, octal with a leading "0", or hexadecimal with "0x"; "0x" alone is 0.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (char c : input) {
    const int digit = hex_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // Capping keeps value below 2^45 at the next step, so the multiplication cannot wrap.
    value = std::min(value * radix + digit, kIpv4NumberCap);
  }
  return value;
}

// Splits on '.', dropping one empty last part ("1.2.3.4." is an address).
size_t split_ipv4_parts(std::string_view input, std::array<std::string_view, 5>& parts,
                        bool* too_many) {
  size_t count = 0;
  *too_many = false;
  size_t begin = 0;
  for (;;) {
    const size_t dot = input.find('.', begin);
    const std::string_view part = input.substr(begin, dot - begin);
    // An empty part after the last dot is the dropped trailing dot, but only when an earlier part
    // exists; an empty whole input still yields one empty part.
    if (dot == std::string_view::npos && part.empty() && count > 0) break;
    if (count == parts.size()) {
      *too_many = true;
      return count;
    }
    parts[count++] = part;
    if (dot == std::string_view::npos) break;
    begin = dot + 1;
  }
  return count;
}

// The host parser's test for whether a domain is meant as an IPv4 address.
bool ends_in_a_number(std::string_view input) {
  if (!input.empty() && input.back() == '.') {
    input.remove_suffix(1);
    if (input.empty()) return false;
  }
  const size_t dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  if (!last.empty() && std::all_of(last.begin(), last.end(), is_digit)) return true;
  // Otherwise the last label counts only if it parses as a hex or octal number, such as "0x" or
  // "0x1F". "09" is not octal, so "a.09" stays a domain.
  return parse_ipv4_number(last).has_value();
}

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::array<std::string_view, 5> parts;
  bool too_many = false;
  const size_t count = split_ipv4_parts(input, parts, &too_many);
  if (too_many || count > 4) return std::nullopt;
  std::array<uint64_t, 4> numbers{};
  for (size_t i = 0; i < count; ++i) {
    auto number = parse_ipv4_number(parts[i]);
    if (!number) return std::nullopt;
    numbers[i] = *number;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t last = numbers[count - 1];
  // The last number fills every byte the earlier ones leave, 5 - count bytes. A single number may
  // go up to 2^32 - 1, while with four numbers the last is limited to 255.
  if (last >= (uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// ---- IPv6 ------------------------------------------------------------------------------------

using Ipv6Address = std::array<uint16_t, 8>;

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  size_t piece_index = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  auto at = [&](size_t i) -> int {
    return i < input.size() ? static_cast<unsigned char>(input[i]) : -1;
  };
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    // A leading ':' must be part of "::". compress holds the index where the pieces after "::"
    // begin, here 1.
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    // At most four hex digits make one piece. A fifth digit is left at pointer and fails the
    // separator check below, so "12345" is refused.
    while (length < 4 && at(pointer) != -1 && hex_value(static_cast<char>(at(pointer))) >= 0) {
      value = value * 16 + hex_value(static_cast<char>(at(pointer)));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read were really the first IPv4 number, so the pointer backs up to read
      // them again as decimal.
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<uint32_t> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(static_cast<char>(at(pointer)))) return std::nullopt;
        while (is_digit(static_cast<char>(at(pointer)))) {
          const uint32_t number = static_cast<uint32_t>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // The pieces written after "::" move to the end of the address, last first, and the gap they
    // leave stays zero. For "::1", the piece at index 1 is swapped into index 7.
    size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<size_t> compress;
  // Starting at 1 means a single zero piece is never compressed, and the strict comparison keeps
  // the earlier of two equal runs.
  size_t best_length = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best_length) {
      best_length = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  for (size_t i = 0; i < 8; ++i) {
    if (compress && i == *compress) {
      // The piece before the run already wrote its ':', so a run in the middle adds one more and a
      // run at the start needs both. An all-zero address gives "[::]".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    const uint16_t piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // gives "0".
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      out += kHex[digit];
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

}  // namespace

Result<std::string> parse_host(std::string_view input, HostKind kind) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return host_error("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return host_error("invalid IPv6 address");
    return serialize_ipv6(*address);
  }
  if (kind == HostKind::kOpaque) {
    for (char c : input) {
      if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
        return host_error("forbidden code point in host");
    }
    return percent_encode(input, PercentEncodeSet::kC0Control);
  }
  std::string decoded = percent_decode(input);
  if (!is_utf8(decoded)) decoded = repair_utf8(decoded);
  auto ascii = domain_to_ascii(decoded);
  if (!ascii.ok()) return ascii.take_error();
  std::string& domain = ascii.value();
  // The check runs on the mapped result, so forbidden characters that came from escapes are caught
  // too: "%2F" decodes to '/' and fails here.
  for (char c : domain) {
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return host_error("forbidden code point in host");
  }
  // From here on the host is an address or an error, never a domain.
  if (ends_in_a_number(domain)) {
    auto address = parse_ipv4(domain);
    if (!address) return host_error("invalid IPv4 address");
    return serialize_ipv4(*address);
  }
  return std::move(domain);
}

}  // namespace webshell
