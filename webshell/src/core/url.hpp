#pragma once
// The WHATWG URL Standard's basic URL parser and serializer. Every place in the shell that reads a
// URL (window addresses, deep links, update endpoints and manifest URLs, proxies, the permission
// check's page addresses) goes through this type, so that all of them agree with the web view.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "webshell/result.hpp"

namespace webshell {

class Url {
 public:
  // An empty placeholder (href ""), for members that are assigned a parsed URL later.
  Url() = default;

  // Parses `input` against an optional base URL. The error text names the failure, for example
  // "invalid URL: relative URL without a base". Input that is not UTF-8 is read as the web does,
  // with U+FFFD in place of each ill-formed sequence.
  [[nodiscard]] static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialization (the URL's href).
  const std::string& href() const { return href_; }

  // Components in the forms of the URL Standard's API (URL.protocol, URL.host, ...).
  std::string scheme() const;  // without the ":"; lower case
  std::string username() const;
  std::string password() const;
  std::string host() const;                  // serialized host, "" when null; IPv6 in brackets
  std::optional<uint16_t> port() const;      // null for the scheme's default port
  std::string path() const;                  // the serialized path ("/a/b"; the opaque path as is)
  std::optional<std::string> query() const;  // without "?"; nullopt when null, "" when empty
  std::optional<std::string> fragment() const;  // without "#"
  bool has_opaque_path() const { return opaque_path_; }
  bool is_special() const;
  std::string origin() const;  // ASCII serialization of the origin, "null" for opaque origins

  // Whether the host is non-null: "file:///x" has an empty host, "mailto:x" has none.
  bool has_host() const { return has_host_; }

  // The same components as views into href(), for callers that only compare or copy once.
  std::string_view scheme_view() const { return view(0, scheme_end_); }
  std::string_view host_view() const { return view(host_begin_, host_end_); }
  std::string_view path_view() const { return view(path_begin_, path_end()); }
  std::optional<std::string_view> query_view() const;
  std::optional<std::string_view> fragment_view() const;

  bool operator==(const Url& other) const { return href_ == other.href_; }

 private:
  friend class UrlParser;
  static constexpr size_t kNone = std::string::npos;

  std::string_view view(size_t begin, size_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  size_t path_end() const;
  std::string_view username_view() const;
  std::string_view password_view() const;

  std::string href_;
  // Offsets into href_, set by the serializer. The user name runs from scheme_end_ + 3 to
  // username_end_, where a ':' starts the password when there is one; the host ends before the
  // port's ':' or the path; path_begin_ skips the "/." that keeps "//" paths from reading as a
  // host.
  size_t scheme_end_ = 0;
  size_t username_end_ = 0;
  size_t host_begin_ = 0, host_end_ = 0;
  size_t path_begin_ = 0;
  size_t query_begin_ = kNone;     // index of '?'
  size_t fragment_begin_ = kNone;  // index of '#'
  std::optional<uint16_t> port_;
  bool has_host_ = false;
  bool opaque_path_ = false;
};

}  // namespace webshell
