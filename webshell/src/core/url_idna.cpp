#include "core/url_idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/url_punycode.hpp"
#include "core/url_utf8.hpp"

namespace webshell {
namespace {

Error idna_error() { return Error("invalid URL: invalid international domain name"); }

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

void ascii_lowercase(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

// The code points that UTS #46 treats as label separators. Splitting on them before mapping lets
// each label go to libidn2 on its own, so that its whole-name length limit never applies.
constexpr std::string_view kDotForms[] = {".", "\u3002", "\uFF0E", "\uFF61"};

size_t find_dot(std::string_view s, size_t from, size_t* dot_length) {
  size_t best = std::string_view::npos;
  for (std::string_view dot : kDotForms) {
    const size_t at = s.find(dot, from);
    if (at < best) {
      best = at;
      *dot_length = dot.size();
    }
  }
  return best;
}

struct IdnFree {
  void operator()(uint8_t* p) const { idn2_free(p); }
};

// libidn2's UTS #46 lookup of one label: mapping, NFC, then its checks. Its A-label round trip
// re-checks the result with UseSTD3ASCIIRules on, which would refuse labels such as "a=\u00DF",
// so it is turned off; A-labels that come out of the mapping are still decoded and checked.
int idn2_label(const std::string& label, std::string* out) {
  uint8_t* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(label.c_str()), &raw,
                                IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP);
  std::unique_ptr<uint8_t, IdnFree> owned(raw);
  if (rc == IDN2_OK) *out = reinterpret_cast<const char*>(raw);
  return rc;
}

// The code points whose UTS #46 mapping is exactly "-".
constexpr std::string_view kHyphenForms[] = {"-", "\uFE63", "\uFF0D"};

// libidn2 always applies the IDNA2008 hyphen rules (no "-" at either end, no "--" in the third and
// fourth positions), which CheckHyphens=false turns off. "+" has the same bidirectional class
// (European separator) as "-", maps to itself and takes part in no other rule, so a label whose
// hyphens are written as "+" passes or fails every remaining check exactly as the original would;
// the hyphens are then put back into the mapped result. Labels that already hold a "+" (or a code
// point that maps to one) would be ambiguous and are refused.
std::optional<std::string> map_label_ignoring_hyphens(std::string_view label) {
  std::string swapped;
  swapped.reserve(label.size());
  size_t substitutions = 0;
  for (size_t i = 0; i < label.size();) {
    bool replaced = false;
    for (std::string_view hyphen : kHyphenForms) {
      if (label.substr(i, hyphen.size()) == hyphen) {
        swapped += '+';
        i += hyphen.size();
        ++substitutions;
        replaced = true;
        break;
      }
    }
    if (!replaced) swapped += label[i++];
  }
  std::string mapped;
  if (idn2_label(swapped, &mapped) != IDN2_OK) return std::nullopt;

  const bool ace = starts_with_ace_prefix(mapped);
  std::u32string code_points;
  if (ace) {
    auto decoded = punycode_decode(std::string_view(mapped).substr(4));
    if (!decoded) return std::nullopt;
    code_points = std::move(*decoded);
  } else {
    code_points.assign(mapped.begin(), mapped.end());
  }
  if (static_cast<size_t>(std::count(code_points.begin(), code_points.end(), U'+')) !=
      substitutions) {
    return std::nullopt;
  }
  std::replace(code_points.begin(), code_points.end(), U'+', U'-');
  // A mapped label that now reads "xn--..." would have had to be a valid A-label itself.
  if (code_points.size() >= 4 && code_points.substr(0, 4) == U"xn--") return std::nullopt;
  if (!ace) return std::string(code_points.begin(), code_points.end());
  auto encoded = punycode_encode(code_points);
  if (!encoded) return std::nullopt;
  return "xn--" + *encoded;
}

// Mappings of UTS #46 that changed after the Unicode version of libidn2's tables (2.3.3 here) and
// that browsers and the web-platform-tests data follow. They are applied before libidn2 maps the
// rest; an empty replacement means the code point is ignored.
struct Remap {
  std::string_view from;
  std::string_view to;
};
// clang-format off
constexpr Remap kNewerMappings[] = {
    {"\u1E9E", "\u00DF"},      // capital sharp s maps to sharp s, no longer to "ss"
    {"\u04C0", "\u04CF"},      // Cyrillic palochka maps to its lower case
    {"\u2183", "\u2184"},      // reversed capital C maps to its lower case
    {"\U0002F868", "\u36FC"},  // CJK compatibility ideograph maps to its corrected decomposition
    {"\u180E", ""},            // Mongolian vowel separator is ignored
    {"\u206A", ""},            // the deprecated format characters are ignored
    {"\u206B", ""},
    {"\u206C", ""},
    {"\u206D", ""},
    {"\u206E", ""},
    {"\u206F", ""},
};
// clang-format on

std::string apply_newer_mappings(const std::string& label) {
  std::string out;
  size_t copied = 0;
  for (size_t i = 0; i < label.size();) {
    const auto lead = static_cast<unsigned char>(label[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    bool replaced = false;
    for (const Remap& remap : kNewerMappings) {
      if (label.compare(i, remap.from.size(), remap.from) == 0) {
        out.append(label, copied, i - copied);
        out += remap.to;
        i += remap.from.size();
        copied = i;
        replaced = true;
        break;
      }
    }
    if (!replaced) ++i;
  }
  if (copied == 0) return label;
  out.append(label, copied, std::string::npos);
  return out;
}

// ToASCII of one label that holds a non-ASCII code point.
std::optional<std::string> map_label(const std::string& original) {
  const std::string label = apply_newer_mappings(original);
  if (label.empty()) return label;
  std::string mapped;
  const int rc = idn2_label(label, &mapped);
  if (rc == IDN2_OK) return mapped;
  if (rc == IDN2_2HYPHEN || rc == IDN2_HYPHEN_STARTEND) return map_label_ignoring_hyphens(label);
  return std::nullopt;
}

// An ASCII label with the "xn--" prefix must be valid Punycode of a label that is itself valid,
// already mapped and normalized: mapping the decoded label must give back exactly this label.
bool is_valid_ace_label(const std::string& lower_label) {
  auto decoded = punycode_decode(std::string_view(lower_label).substr(4));
  if (!decoded ||
      std::all_of(decoded->begin(), decoded->end(), [](char32_t c) { return c < 0x80; }))
    return false;
  auto remapped = map_label(utf32_to_utf8(*decoded));
  return remapped && *remapped == lower_label;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (is_ascii(domain)) {
    // All-ASCII names are only lower-cased, as browsers do; this keeps names such as
    // "xn--a.example" that are not valid IDNA reachable.
    out.assign(domain);
    ascii_lowercase(out);
  } else if (domain.find('\0') != std::string_view::npos) {
    // libidn2 reads C strings, so it would silently drop everything from a NUL on; NUL is a
    // forbidden domain code point anyway.
    return idna_error();
  } else {
    out.reserve(domain.size() + 8);
    size_t begin = 0;
    for (;;) {
      size_t dot_length = 0;
      const size_t end = find_dot(domain, begin, &dot_length);
      std::string label(domain.substr(begin, end == std::string_view::npos ? end : end - begin));
      if (is_ascii(label)) {
        ascii_lowercase(label);
        if (starts_with_ace_prefix(label) && !is_valid_ace_label(label)) return idna_error();
        out += label;
      } else {
        auto mapped = map_label(label);
        if (!mapped) return idna_error();
        out += *mapped;
      }
      if (end == std::string_view::npos) break;
      out += '.';
      begin = end + dot_length;
    }
  }
  if (out.empty()) return idna_error();
  return out;
}

}  // namespace webshell
