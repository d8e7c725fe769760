/*
 * Reads the permission grant, either from its direct allow/deny JSON form or from capability
 * files, and decides each command call against it. Both readers produce GrantEntry lists. Each
 * entry pairs a command with glob patterns on window and web-view labels, and with either the
 * local origin or a remote URL pattern. The glob and URL-pattern matchers do the per-entry
 * matching for authorize.
 */
#include "core/acl.hpp"

#include "core/local_origin.hpp"
#include "core/url.hpp"

namespace webshell {

namespace {

// A missing key gives an empty list, not an error; a non-array value or any non-string element
// fails the whole list.
Result<std::vector<std::string>> string_list(const json& entry, const char* key) {
  std::vector<std::string> out;
  auto it = entry.find(key);
  if (it == entry.end()) return out;
  if (!it->is_array()) return Error(std::string("`") + key + "` must be an array of strings");
  for (const auto& v : *it) {
    if (!v.is_string()) return Error(std::string("`") + key + "` must be an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Without "remote" an entry stays Local and matches only the shell's own pages; a "remote" string
// makes it a Remote entry with that URL pattern.
Result<GrantEntry> parse_entry(const json& entry) {
  if (!entry.is_object()) return Error("a grant entry must be an object");
  GrantEntry out;
  auto cmd = entry.find("command");
  if (cmd == entry.end() || !cmd->is_string()) return Error("a grant entry needs a `command`");
  out.command = cmd->get<std::string>();
  if (auto remote = entry.find("remote"); remote != entry.end()) {
    if (!remote->is_string()) return Error("`remote` must be a URL pattern");
    out.origin = GrantEntry::Origin::Remote;
    out.url_pattern = remote->get<std::string>();
  }
  out.windows = TRY_VALUE(string_list(entry, "windows"));
  out.webviews = TRY_VALUE(string_list(entry, "webviews"));
  // Window patterns are parsed once per entry; an empty pattern could never match and is a mistake.
  for (const auto& w : out.windows) {
    if (w.empty()) return Error("empty window pattern in the grant for `" + out.command + "`");
  }
  if (auto scope = entry.find("scope"); scope != entry.end()) {
    // A missing "name" leaves the scope engaged with an empty name; a missing "data" gives JSON
    // null.
    out.scope = scope->value("name", std::string());
    out.scope_data = scope->value("data", json());
  }
  return out;
}

// The caller's window or web-view label must fit at least one glob, so an entry with neither list
// matches no caller. After that the origin must fit: Local entries match only local pages, and
// Remote entries match only other pages whose URL fits the pattern.
bool matches(const GrantEntry& entry, const Caller& caller, bool local) {
  bool target = false;
  for (const auto& w : entry.windows) target = target || glob_match(w, caller.window_label);
  for (const auto& w : entry.webviews) target = target || glob_match(w, caller.webview_label);
  if (!target) return false;
  if (entry.origin == GrantEntry::Origin::Local) return local;
  return !local && url_pattern_match(entry.url_pattern, caller.page_url);
}

}  // namespace

Result<Grant> parse_grant(const json& doc) {
  Grant grant;
  if (!doc.is_object()) return Error("the grant must be an object");
  // Allow entries are read before deny entries; the first bad entry in either list fails the whole
  // grant.
  for (const char* list : {"allow", "deny"}) {
    auto it = doc.find(list);
    if (it == doc.end()) continue;
    if (!it->is_array()) return Error(std::string("`") + list + "` must be an array");
    for (const auto& e : *it) {
      auto entry = TRY_VALUE(parse_entry(e));
      (std::string_view(list) == "allow" ? grant.allow : grant.deny).push_back(std::move(entry));
    }
  }
  grant.app_manifest = doc.value("appManifest", false);
  return grant;
}

// Example: a capability with two remote URLs, three commands and one denied command yields six
// allow entries and two deny entries, each copying the capability's window and web-view lists.
Result<Grant> grant_from_capabilities(const json& capabilities) {
  if (!capabilities.is_array()) return Error("capabilities must be an array");
  Grant grant;
  for (const auto& cap : capabilities) {
    if (!cap.is_object()) return Error("a capability must be an object");
    GrantEntry base;
    base.windows = TRY_VALUE(string_list(cap, "windows"));
    base.webviews = TRY_VALUE(string_list(cap, "webviews"));
    for (const auto& w : base.windows) {
      if (w.empty()) return Error("empty window pattern in a capability");
    }
    std::vector<std::string> remotes;
    if (auto remote = cap.find("remote"); remote != cap.end()) {
      if (!remote->is_object()) return Error("`remote` must be an object with `urls`");
      remotes = TRY_VALUE(string_list(*remote, "urls"));
      if (remotes.empty()) return Error("`remote.urls` must name at least one URL pattern");
    }
    // Scope data is keyed by command name; a command listed under "scopes" gets an entry whose
    // scope name is the command itself.
    const json scopes = cap.value("scopes", json::object());
    auto add = [&](std::vector<GrantEntry>& list, const std::string& command) {
      auto push = [&](GrantEntry entry) {
        entry.command = command;
        if (auto sc = scopes.find(command); sc != scopes.end()) {
          entry.scope = command;
          entry.scope_data = *sc;
        }
        list.push_back(std::move(entry));
      };
      // Without remote URLs a command gets one Local entry; otherwise it gets one Remote entry per
      // URL pattern and no Local one.
      if (remotes.empty()) {
        push(base);
      } else {
        for (const auto& pattern : remotes) {
          GrantEntry entry = base;
          entry.origin = GrantEntry::Origin::Remote;
          entry.url_pattern = pattern;
          push(std::move(entry));
        }
      }
    };
    for (const auto& command : TRY_VALUE(string_list(cap, "commands"))) add(grant.allow, command);
    for (const auto& command : TRY_VALUE(string_list(cap, "deny"))) add(grant.deny, command);
    // One capability that declares appManifest sets it for the whole grant.
    grant.app_manifest = grant.app_manifest || cap.value("appManifest", false);
  }
  return grant;
}

// Unparseable addresses count as non-local. Over http or https only the local host without an
// explicit port counts, so the same host with a port is treated as remote.
bool is_local_page(std::string_view page_url) {
  auto url = Url::parse(page_url);
  if (!url.ok()) return false;
  const std::string scheme = url->scheme();
  if (scheme == kLocalScheme) return true;
  return (scheme == "https" || scheme == "http") && url->host() == kLocalHttpsHost && !url->port();
}

// '*' matches any run of characters, including none, and '?' matches any one character; all else
// must match exactly. Trace of "a*c" on "abc": 'a' matches, '*' records star 1 and mark 1, and 'c'
// fails against 'b'. The star then takes one more character, and 'c' matches at position 2.
// Trailing stars are skipped at the end, so "ab*" matches "ab"; an empty pattern matches only
// empty text.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with backtracking to the last '*': linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_pattern_match(std::string_view pattern, std::string_view url_text) {
  // A pattern is an origin (exact scheme, host and port) followed by a path glob. Both sides go
  // through the URL parser so that "https://A.example:443/x" and "https://a.example/x" agree.
  auto scheme_end = pattern.find("://");
  // A pattern without "://" never matches.
  if (scheme_end == std::string_view::npos) return false;
  auto path_begin = pattern.find('/', scheme_end + 3);
  std::string_view origin_part = pattern.substr(0, path_begin);
  std::string_view path_glob = path_begin == std::string_view::npos ? "/" : pattern.substr(path_begin);
  auto origin = Url::parse(std::string(origin_part) + "/");
  auto url = Url::parse(url_text);
  if (!origin.ok() || !url.ok()) return false;
  // Addresses carrying a user name or password are refused even when the origin fits.
  if (origin->scheme() != url->scheme() || origin->host() != url->host() || origin->port() != url->port() ||
      !url->username().empty() || !url->password().empty()) {
    return false;
  }
  return glob_match(path_glob, url->path());
}

// The fetch command passes with no entries. Otherwise any matching deny entry refuses before allow
// entries are looked at, and matching allow entries admit and are returned. Failing both, an
// unprefixed command from a local page is admitted with no entries unless the application has a
// manifest. Remote pages always need an allow entry.
Result<std::vector<const GrantEntry*>> authorize(const Grant& grant, std::string_view command, const Caller& caller) {
  if (command == kFetchChannelDataCommand) return std::vector<const GrantEntry*>{};
  const bool local = is_local_page(caller.page_url);
  for (const auto& entry : grant.deny) {
    if (entry.command == command && matches(entry, caller, local)) return Error(not_allowed_text(command));
  }
  std::vector<const GrantEntry*> admitted;
  for (const auto& entry : grant.allow) {
    if (entry.command == command && matches(entry, caller, local)) admitted.push_back(&entry);
  }
  if (!admitted.empty()) return admitted;
  // Only commands without the "plugin:" prefix can use the local-page fallback.
  const bool app_command = !command.starts_with("plugin:");
  if (app_command && local && !grant.app_manifest) return admitted;
  return Error(not_allowed_text(command));
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace webshell
