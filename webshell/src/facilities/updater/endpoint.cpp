/*
 * Builds one check's request URL. substitute_endpoint serializes the configured endpoint and
 * replaces its four placeholders, in both their percent-encoded and plain spellings, with escaped
 * values. It then parses the text back into a Url. The version goes through
 * encode_version_for_url, which keeps most printable ASCII. Target, arch and bundle_type go
 * through encode_component, which keeps only unreserved characters.
 */
#include "facilities/updater/endpoint.hpp"

#include <array>

namespace webshell::updater {
namespace {

void append_percent_encoded(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first, in upper-case hex: the byte 0x2B becomes "%2B".
  out += kHex[byte >> 4];
  out += kHex[byte & 0xF];
}

// Everything but RFC 3986's unreserved characters is encoded: a target is meant to be one word.
std::string encode_component(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // A target of "a/b?c" becomes "a%2Fb%3Fc", so it stays inside one path segment.
    const bool unreserved = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                            (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' || u == '~';
    if (unreserved) {
      out += c;
    } else {
      append_percent_encoded(out, u);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Resuming after the inserted text keeps a value that contains `from` from being matched
    // again.
    pos += to.size();
  }
}

}  // namespace

std::string encode_version_for_url(const Version& version) {
  std::string out;
  for (char c : version.to_string()) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || u >= 0x80 || c == '+') {
      append_percent_encoded(out, u);
    } else {
      out += c;
    }
  }
  return out;
}

Result<Url> substitute_endpoint(const Url& endpoint, const TemplateValues& values) {
  const std::array<std::pair<std::string_view, std::string>, 4> replacements = {{
      {"current_version", encode_version_for_url(values.current_version)},
      {"target", encode_component(values.target)},
      {"arch", encode_component(values.arch)},
      {"bundle_type", encode_component(values.bundle_type)},
  }};
  std::string text = endpoint.href();
  for (const auto& [name, value] : replacements) {
    replace_all(text, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  for (const auto& [name, value] : replacements) {
    replace_all(text, "{{" + std::string(name) + "}}", value);
  }
  // A malformed template or value surfaces here as the URL parser's error.
  return Url::parse(text);
}

}  // namespace webshell::updater
