/*
 * Turns a URL string, optionally relative to a base Url, into a Url. Url::parse hands the text to
 * UrlParser::parse, which first cleans the input, then walks it one byte at a time through a State
 * machine that fills a Record, copying parts from the base where the input is relative.
 * UrlParser::serialize then flattens the Record into a single href string plus offsets (scheme
 * end, username end, host bounds, path, query and fragment starts). The Url accessors cut views
 * out of href with those offsets, and the parser reads a base through the same views. Membership
 * in kSpecialSchemes decides backslash handling, default ports, host parsing and query encoding.
 */
#include "core/url.hpp"

#include <algorithm>
#include <array>

#include "core/url_host.hpp"
#include "core/url_percent_encode.hpp"
#include "core/url_utf8.hpp"

namespace webshell {
namespace {

// A scheme that gets special handling; a default_port of nullopt means that no port is ever
// dropped as a default for it.
struct SpecialScheme {
  std::string_view name;
  std::optional<uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> kSpecialSchemes = {{
    {"ftp", 21},
    {"file", std::nullopt},
    {"http", 80},
    {"https", 443},
    {"ws", 80},
    {"wss", 443},
}};

// Returns a pointer into the static table, so Record::special and the result stay valid for the
// whole run; any other scheme gives nullptr.
const SpecialScheme* find_special_scheme(std::string_view scheme) {
  for (const SpecialScheme& s : kSpecialSchemes) {
    if (s.name == scheme) return &s;
  }
  return nullptr;
}

// Every parse failure in this file carries this prefix.
Error url_error(std::string_view reason) { return Error("invalid URL: " + std::string(reason)); }

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
// Lowers ASCII letters only; every other byte, including UTF-8 bytes, comes back unchanged.
char to_lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Only `a` is lowered, so `b` must be given in lowercase: "%2E" matches "%2e", while an uppercase
// `b` would never match.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_lower(x) == y; });
}

// "C:" or "C|".
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}

// A drive letter counts only when it ends the string or is followed by a character that ends a
// path segment: "C:/x" and "C|" qualify, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  return s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The buffer holds the segment as written, so dots already given as "%2e" in the input must match
// too, in either case.
bool is_single_dot_segment(std::string_view s) {
  return s == "." || equals_ignoring_case(s, "%2e");
}

// Any mix of literal and encoded dots counts, for example ".%2E" or "%2e.".
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_case(s, ".%2e") || equals_ignoring_case(s, "%2e.") ||
         equals_ignoring_case(s, "%2e%2e");
}

// The URL record while it is being parsed. A path that is a list of segments is kept as its own
// serialization ("/a/b"; "" for the empty list), since segments never contain "/".
struct Record {
  std::string scheme;
  // Kept in step with `scheme` by set_scheme; nullptr when the scheme is not special.
  const SpecialScheme* special = nullptr;
  std::string username;
  std::string password;
  // nullopt means the URL has no authority and no "//" is written; an empty string is an empty
  // host, as file URLs get.
  std::optional<std::string> host;
  // Left unset when absent or when it equals the scheme's default port.
  std::optional<uint16_t> port;
  std::string path;
  // When true, `path` is the raw text after "scheme:" rather than a list of segments, and no
  // segment operations are applied to it.
  bool opaque_path = false;
  // nullopt and empty differ: an empty query still serializes as a trailing "?", and the same
  // holds for the fragment and "#".
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_file() const { return special != nullptr && special->name == "file"; }

  void append_segment(std::string_view segment) {
    path += '/';
    path += segment;
  }

  // For "/a/b", find('/', 1) is 2 and the result is "a"; for "/a" find gives npos, the length
  // wraps to a huge value and substr runs to the end, giving "a".
  std::string_view first_segment() const {
    if (path.empty()) return {};
    return std::string_view(path).substr(1, path.find('/', 1) - 1);
  }

  // Removes the last segment, except that a file URL keeps a lone drive letter ("file:///C:/..").
  void shorten_path() {
    // A count of one slash means a single segment, so "/C:" is kept, while "/C:/x" still shortens
    // to "/C:".
    if (is_file() && std::count(path.begin(), path.end(), '/') == 1 &&
        is_normalized_windows_drive_letter(first_segment())) {
      return;
    }
    // Erasing from the last "/" drops that segment with its slash: "/a/b" becomes "/a", "/a"
    // becomes "", and an empty path stays empty.
    const size_t last = path.rfind('/');
    if (last != std::string::npos) path.erase(last);
  }

  void set_scheme(std::string_view name) {
    scheme.assign(name);
    special = find_special_scheme(scheme);
  }
};

// Each loop step handles one byte (or kEof) in the current state. A state that hands over without
// consuming the byte decrements the pointer, so the next step reads the same byte again in the new
// state.
enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// char_at returns this beyond either end of the input; states treat it as the end marker.
constexpr int kEof = -1;

// The byte is compared as unsigned, so only 0x00 to 0x20 are trimmed and UTF-8 bytes at 0x80 or
// above stay.
bool is_c0_control_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

class UrlParser {
 public:
  static Result<Url> parse(std::string_view raw, const Url* base);

 private:
  static void copy_authority_from(const Url& base, Record& url);
  static Url serialize(Record&& url);
};

// The base's username and password views hold already-encoded text, so they are copied verbatim.
// The host is reset when the base has none, so no stale host survives.
void UrlParser::copy_authority_from(const Url& base, Record& url) {
  url.username.assign(base.username_view());
  url.password.assign(base.password_view());
  if (base.has_host_) {
    url.host.emplace(base.host_view());
  } else {
    url.host.reset();
  }
  url.port = base.port_;
}

// Returns an error for a relative input with no usable base, for credentials without a host, for a
// missing or malformed host, and for a bad or out-of-range port; every other input yields a Url.
Result<Url> UrlParser::parse(std::string_view raw, const Url* base) {
  // Pre-processing: repair ill-formed UTF-8, trim C0 controls and spaces, drop tabs and newlines.
  // The common input needs none of it and is parsed in place.
  std::string storage;
  std::string_view input = raw;
  // `input` may then view `storage`; the tab and newline pass below builds its result in a
  // separate string before replacing `storage`.
  if (!is_utf8(input)) {
    storage = repair_utf8(input);
    input = storage;
  }
  while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  if (std::any_of(input.begin(), input.end(), is_tab_or_newline)) {
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    storage = std::move(cleaned);
    input = storage;
  }

  Record url;
  State state = State::kSchemeStart;
  std::string buffer;
  // Set once an "@" has been seen in the authority; later "@"s and the end check for a missing
  // host rely on it.
  bool at_sign_seen = false;
  // Keeps a ":" inside an IPv6 literal such as "[::1]" from being read as the port separator.
  bool inside_brackets = false;
  // Once the first ":" of the credentials has been used, all later credential text, colons
  // included, goes to the password.
  bool password_token_seen = false;
  // Signed, so the pointer can be stepped back to -1 or one place before a byte.
  const auto size = static_cast<ptrdiff_t>(input.size());
  auto char_at = [&](ptrdiff_t i) {
    return i >= 0 && i < size ? static_cast<int>(static_cast<unsigned char>(input[i])) : kEof;
  };

  // The pointer may be moved back (to re-read) or forward (to skip). A state that steps back at
  // kEof sets the pointer to size - 1, so the end marker is read again by the next state; the loop
  // only stops after a step leaves the pointer at or past the end.
  for (ptrdiff_t pointer = 0;; ++pointer) {
    const int c = char_at(pointer);
    const bool special = url.special != nullptr;
    // The end of a special URL's authority or path segment also comes at a backslash.
    const bool special_backslash = special && c == '\\';

    switch (state) {
      case State::kSchemeStart:
        // Without a leading letter the whole input is taken as relative, and the byte is re-read
        // by kNoScheme.
        if (is_alpha(c)) {
          buffer += to_lower(c);
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --pointer;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += to_lower(c);
        } else if (c == ':') {
          url.set_scheme(buffer);
          buffer.clear();
          if (url.is_file()) {
            state = State::kFile;
          } else if (url.special && base && base->scheme_view() == url.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (url.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (char_at(pointer + 1) == '/') {
            state = State::kPathOrAuthority;
            ++pointer;
          } else {
            url.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // A byte that cannot belong to a scheme means there was none: pointer -1 becomes 0 after
          // the increment, and kNoScheme starts again from the first byte.
          buffer.clear();
          state = State::kNoScheme;
          pointer = -1;
        }
        break;

      case State::kNoScheme:
        // Against a base with an opaque path only a fragment is allowed: "#x" against "mailto:a"
        // gives "mailto:a#x", keeping the base's path and query.
        if (!base) return url_error("relative URL without a base");
        if (base->opaque_path_ && c != '#')
          return url_error("relative URL against a base with an opaque path");
        if (base->opaque_path_) {
          url.set_scheme(base->scheme_view());
          url.path.assign(base->path_view());
          url.opaque_path = true;
          if (auto q = base->query_view()) url.query.emplace(*q);
          url.fragment.emplace();
          state = State::kFragment;
        } else if (base->scheme_view() != "file") {
          state = State::kRelative;
          --pointer;
        } else {
          state = State::kFile;
          --pointer;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        // "//" starts a new authority; anything else is a path relative to the base and is
        // re-read.
        if (c == '/' && char_at(pointer + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::kRelative;
          --pointer;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kRelative:
        url.set_scheme(base->scheme_view());
        if (c == '/' || (url.special && c == '\\')) {
          state = State::kRelativeSlash;
        } else {
          copy_authority_from(*base, url);
          url.path.assign(base->path_view());
          url.query.reset();
          if (auto q = base->query_view()) url.query.emplace(*q);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            url.shorten_path();
            state = State::kPath;
            --pointer;
          }
        }
        break;

      case State::kRelativeSlash:
        // "/x" keeps the base's authority with a new absolute path, while "//h" starts a new
        // authority.
        if (special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          copy_authority_from(*base, url);
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        // Missing slashes are tolerated, since the byte is re-read: "http:h" still reaches
        // kAuthority with "h"; the next state skips any run of slashes and backslashes.
        state = State::kSpecialAuthorityIgnoreSlashes;
        if (c == '/' && char_at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --pointer;
        }
        break;

      case State::kAuthority:
        // Text is buffered until "@" or the end of the authority. For "user:pw@host", at "@" the
        // buffer "user:pw" yields username "user" and password "pw".
        if (c == '@') {
          // Every "@" but the last belongs to the credentials.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          std::string_view credentials = buffer;
          if (!password_token_seen) {
            const size_t colon = credentials.find(':');
            percent_encode_append(credentials.substr(0, colon), PercentEncodeSet::kUserinfo,
                                  url.username);
            if (colon != std::string_view::npos) {
              password_token_seen = true;
              credentials.remove_prefix(colon + 1);
            } else {
              credentials = {};
            }
          }
          percent_encode_append(credentials, PercentEncodeSet::kUserinfo, url.password);
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (at_sign_seen && buffer.empty()) return url_error("credentials without a host");
          pointer -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::kHost;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kHost:
        // Colons inside "[...]" stay in the host; an empty host before ":" is an error for every
        // scheme.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return url_error("missing host");
          auto host = parse_host(buffer, special ? HostKind::kSpecial : HostKind::kOpaque);
          if (!host.ok()) return host.take_error();
          url.host = std::move(host.value());
          buffer.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          --pointer;
          if (special && buffer.empty()) return url_error("missing host");
          auto host = parse_host(buffer, special ? HostKind::kSpecial : HostKind::kOpaque);
          if (!host.ok()) return host.take_error();
          url.host = std::move(host.value());
          buffer.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPort:
        // Parsing fails as soon as the value passes 65535, so "65536" or a long run of digits is
        // rejected; "h:" with no digits leaves the port unset, and any other byte such as in "8x"
        // is an error.
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || special_backslash) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char digit : buffer) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 65535) return url_error("port out of range");
            }
            // Comparing an optional with a number, so file's nullopt never matches and only a real
            // default clears the port.
            if (url.special && url.special->default_port == port) {
              url.port.reset();
            } else {
              url.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::kPathStart;
          --pointer;
        } else {
          return url_error("invalid port");
        }
        break;

      case State::kFile:
        // The host starts empty. Without a slash and with a file base, the base's host, path and
        // query are inherited as in kRelative; a drive letter at this point clears the base path
        // instead of shortening it.
        url.set_scheme("file");
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme_view() == "file") {
          url.host.emplace(base->host_view());
          url.path.assign(base->path_view());
          if (auto q = base->query_view()) url.query.emplace(*q);
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          } else if (c != kEof) {
            url.query.reset();
            if (!starts_with_windows_drive_letter(input.substr(pointer))) {
              url.shorten_path();
            } else {
              url.path.clear();
            }
            state = State::kPath;
            --pointer;
          }
        } else {
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme_view() == "file") {
            url.host.emplace(base->host_view());
            if (!starts_with_windows_drive_letter(input.substr(pointer))) {
              const std::string_view base_path = base->path_view();
              const std::string_view first =
                  base_path.empty() ? base_path : base_path.substr(1, base_path.find('/', 1) - 1);
              if (is_normalized_windows_drive_letter(first)) url.append_segment(first);
            }
          }
          state = State::kPath;
          --pointer;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          // The buffer is left intact, so kPath treats "C:" or "C|" as the first segment and
          // writes it as "C:".
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x" names a drive, not a host; the path state picks up the buffer.
            state = State::kPath;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::kPathStart;
          } else {
            auto host = parse_host(buffer, HostKind::kSpecial);
            if (!host.ok()) return host.take_error();
            if (host.value() == "localhost") host.value().clear();
            url.host = std::move(host.value());
            buffer.clear();
            state = State::kPathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::kPathStart:
        // kPath writes a "/" before every segment, so one leading slash is consumed here; a
        // non-special URL at the end gets an empty path.
        if (special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --pointer;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || special_backslash || c == '?' || c == '#') {
          const bool slash = c == '/' || special_backslash;
          // When no slash follows, an empty segment keeps a trailing slash: path "/a/b" with ".."
          // at the end shortens to "/a" and then becomes "/a/"; at an empty path ".." changes
          // nothing.
          if (is_double_dot_segment(buffer)) {
            url.shorten_path();
            if (!slash) url.append_segment("");
          } else if (is_single_dot_segment(buffer)) {
            if (!slash) url.append_segment("");
          } else {
            if (url.is_file() && url.path.empty() && is_windows_drive_letter(buffer)) {
              // Only the first segment of a file path is normalized, so "C|" becomes "C:".
              buffer[1] = ':';
            }
            url.append_segment(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::kQuery;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::kFragment;
          }
        } else {
          // Encode the rest of the segment in one go.
          ptrdiff_t end = pointer + 1;
          while (end < size) {
            const char d = input[end];
            if (d == '/' || d == '?' || d == '#' || (special && d == '\\')) break;
            ++end;
          }
          percent_encode_append(input.substr(pointer, end - pointer), PercentEncodeSet::kPath,
                                buffer);
          // Leaves the pointer on the delimiter's predecessor, so the next step reads the
          // delimiter.
          pointer = end - 1;
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::kQuery;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space before the query or fragment is encoded, so that it is not lost when the
          // query or fragment is later removed and the trailing space trimmed.
          const int next = char_at(pointer + 1);
          // Every other run up to a "?", "#" or space is encoded in one go with the C0 control
          // set.
          url.path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != kEof) {
          ptrdiff_t end = pointer + 1;
          while (end < size && input[end] != '?' && input[end] != '#' && input[end] != ' ') ++end;
          percent_encode_append(input.substr(pointer, end - pointer), PercentEncodeSet::kC0Control,
                                url.path);
          pointer = end - 1;
        }
        break;

      case State::kQuery:
        if (c != kEof && c != '#') {
          // Everything up to the next "#" is encoded at once; special schemes use the special
          // query set.
          ptrdiff_t end = pointer + 1;
          while (end < size && input[end] != '#') ++end;
          percent_encode_append(
              input.substr(pointer, end - pointer),
              special ? PercentEncodeSet::kSpecialQuery : PercentEncodeSet::kQuery, *url.query);
          pointer = end - 1;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::kFragment;
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          // All remaining text, any further "#" included, goes into the fragment; the pointer then
          // lands on kEof.
          percent_encode_append(input.substr(pointer), PercentEncodeSet::kFragment, *url.fragment);
          pointer = size - 1;
        }
        break;
    }
    if (pointer >= size) break;
  }
  return serialize(std::move(url));
}

// Builds href and records each part's offset; the reserve adds 16 bytes for separators and the
// port.
Url UrlParser::serialize(Record&& url) {
  Url out;
  std::string& href = out.href_;
  href.reserve(url.scheme.size() + url.username.size() + url.password.size() +
               (url.host ? url.host->size() : 0) + url.path.size() +
               (url.query ? url.query->size() : 0) + (url.fragment ? url.fragment->size() : 0) +
               16);
  href = url.scheme;
  out.scheme_end_ = href.size();
  href += ':';
  if (url.host) {
    href += "//";
    // username_end_ sits right after the username, so password_view finds the ":" there; with no
    // credentials it equals host_begin_.
    if (!url.username.empty() || !url.password.empty()) {
      href += url.username;
      out.username_end_ = href.size();
      if (!url.password.empty()) {
        href += ':';
        href += url.password;
      }
      href += '@';
    } else {
      out.username_end_ = href.size();
    }
    out.host_begin_ = href.size();
    href += *url.host;
    out.host_end_ = href.size();
    if (url.port) {
      href += ':';
      href += std::to_string(*url.port);
    }
  } else {
    // Without a host the username and host offsets coincide, so their views are empty.
    out.username_end_ = out.host_begin_ = out.host_end_ = href.size();
    // Without a host, a path that starts with an empty segment would read back as an authority.
    if (!url.opaque_path && url.path.size() > 1 && url.path[0] == '/' && url.path[1] == '/') {
      // For example a path "//x" without host is written "foo:/.//x".
      href += "/.";
    }
  }
  out.path_begin_ = href.size();
  href += url.path;
  if (url.query) {
    out.query_begin_ = href.size();
    href += '?';
    href += *url.query;
  }
  if (url.fragment) {
    out.fragment_begin_ = href.size();
    href += '#';
    href += *url.fragment;
  }
  out.port_ = url.port;
  out.has_host_ = url.host.has_value();
  out.opaque_path_ = url.opaque_path;
  return out;
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  return UrlParser::parse(input, base);
}

size_t Url::path_end() const {
  // The path ends at the query, else at the fragment, else at the end of href.
  if (query_begin_ != kNone) return query_begin_;
  if (fragment_begin_ != kNone) return fragment_begin_;
  return href_.size();
}

std::string_view Url::username_view() const {
  // Skips the three bytes of "://" after the scheme.
  return has_host_ ? view(scheme_end_ + 3, username_end_) : std::string_view();
}

std::string_view Url::password_view() const {
  // A password exists only when a ":" follows the username before the host; host_begin_ - 1 leaves
  // out the "@".
  if (!has_host_ || username_end_ >= host_begin_ || href_[username_end_] != ':') return {};
  return view(username_end_ + 1, host_begin_ - 1);
}

std::optional<std::string_view> Url::query_view() const {
  if (query_begin_ == kNone) return std::nullopt;
  // Starts one past the "?" and ends at the "#" when there is a fragment.
  return view(query_begin_ + 1, fragment_begin_ != kNone ? fragment_begin_ : href_.size());
}

std::optional<std::string_view> Url::fragment_view() const {
  if (fragment_begin_ == kNone) return std::nullopt;
  return view(fragment_begin_ + 1, href_.size());
}

std::string Url::scheme() const { return std::string(scheme_view()); }
std::string Url::username() const { return std::string(username_view()); }
std::string Url::password() const { return std::string(password_view()); }
std::string Url::host() const { return std::string(host_view()); }
std::optional<uint16_t> Url::port() const { return port_; }
std::string Url::path() const { return std::string(path_view()); }

std::optional<std::string> Url::query() const {
  if (auto q = query_view()) return std::string(*q);
  return std::nullopt;
}

std::optional<std::string> Url::fragment() const {
  if (auto f = fragment_view()) return std::string(*f);
  return std::nullopt;
}

// Looked up again from the scheme text on each call.
bool Url::is_special() const { return find_special_scheme(scheme_view()) != nullptr; }

std::string Url::origin() const {
  const std::string_view scheme = scheme_view();
  if (scheme == "blob") {
    // A blob URL's origin is that of the URL in its path, when that is an http(s) URL.
    auto inner = Url::parse(path_view());
    if (inner.ok() && (inner->scheme_view() == "http" || inner->scheme_view() == "https")) {
      return inner->origin();
    }
    return "null";
  }
  if (scheme == "file" || !is_special()) return "null";
  std::string out(scheme);
  out += "://";
  out += host_view();
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

}  // namespace webshell
