#include "core/semver.hpp"

#include <algorithm>

namespace webshell {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), is_digit);
}

Error invalid(std::string_view text, std::string_view reason) {
  return Error("unexpected version \"" + std::string(text) + "\": " + std::string(reason));
}

// One of major, minor, patch: digits, no leading zero, fits in 64 bits.
Result<uint64_t> parse_number(std::string_view whole, std::string_view part, const char* name) {
  if (part.empty()) return invalid(whole, std::string("empty ") + name + " version number");
  if (!is_numeric(part)) return invalid(whole, std::string("invalid ") + name + " version number");
  if (part.size() > 1 && part[0] == '0') {
    return invalid(whole, std::string("leading zero in ") + name + " version number");
  }
  uint64_t value = 0;
  for (char c : part) {
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) {
      return invalid(whole, std::string(name) + " version number is too large");
    }
    value = value * 10 + digit;
  }
  return value;
}

enum class IdentifierKind { kPreRelease, kBuild };

Result<std::vector<std::string>> parse_identifiers(std::string_view whole, std::string_view part,
                                                   IdentifierKind kind) {
  const char* what = kind == IdentifierKind::kPreRelease ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = part.find('.', start);
    const std::string_view id =
        part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (id.empty()) return invalid(whole, std::string("empty ") + what + " identifier");
    if (!std::all_of(id.begin(), id.end(), is_identifier_char)) {
      return invalid(whole, std::string("invalid character in ") + what);
    }
    // Build metadata may keep leading zeros; a numeric pre-release identifier may not, since it
    // takes part in precedence and "01" versus "1" would be ambiguous.
    if (kind == IdentifierKind::kPreRelease && is_numeric(id) && id.size() > 1 && id[0] == '0') {
      return invalid(whole, "leading zero in numeric pre-release identifier");
    }
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Numeric identifiers compare by value (without bounding their size), and below alphanumeric ones;
// alphanumeric ones compare in ASCII order. Between numerically equal identifiers that differ only
// in leading zeros (possible in build metadata), the shorter ranks lower, so that the order stays
// total and agrees with exact equality.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    const std::string_view av =
        std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view bv =
        std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (auto c = av.size() <=> bv.size(); c != 0) return c;
    if (auto c = av.compare(bv) <=> 0; c != 0) return c;
    return a.size() <=> b.size();
  }
  if (a_num) return std::strong_ordering::less;
  if (b_num) return std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// Identifier lists compared in turn; a list that is a prefix of the other ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += '.';
    out += ids[i];
  }
  return out;
}

}  // namespace

Result<Version> Version::parse(std::string_view text) {
  if (text.empty()) return invalid(text, "empty string, expected a semver version");
  std::string_view rest = text;
  std::string_view build_part;
  std::string_view pre_part;
  bool has_build = false;
  bool has_pre = false;
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_part = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_part = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  const size_t dot1 = rest.find('.');
  if (dot1 == std::string_view::npos) return invalid(text, "expected major.minor.patch");
  const size_t dot2 = rest.find('.', dot1 + 1);
  if (dot2 == std::string_view::npos) return invalid(text, "expected major.minor.patch");
  if (rest.find('.', dot2 + 1) != std::string_view::npos) {
    return invalid(text, "expected major.minor.patch");
  }

  Version v;
  v.major = TRY_VALUE(parse_number(text, rest.substr(0, dot1), "major"));
  v.minor = TRY_VALUE(parse_number(text, rest.substr(dot1 + 1, dot2 - dot1 - 1), "minor"));
  v.patch = TRY_VALUE(parse_number(text, rest.substr(dot2 + 1), "patch"));
  if (has_pre) v.pre = TRY_VALUE(parse_identifiers(text, pre_part, IdentifierKind::kPreRelease));
  if (has_build) v.build = TRY_VALUE(parse_identifiers(text, build_part, IdentifierKind::kBuild));
  return v;
}

std::string Version::to_string() const {
  std::string out =
      std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
  if (!pre.empty()) out += '-' + join(pre);
  if (!build.empty()) out += '+' + join(build);
  return out;
}

std::strong_ordering Version::operator<=>(const Version& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = patch <=> other.patch; c != 0) return c;
  // A version without a pre-release ranks above the same version with one.
  if (pre.empty() != other.pre.empty()) {
    return pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto c = compare_identifiers(pre, other.pre); c != 0) return c;
  // Build metadata only breaks the remaining tie; none at all ranks lowest, which the prefix rule
  // of the list comparison already gives.
  return compare_identifiers(build, other.build);
}

}  // namespace webshell
