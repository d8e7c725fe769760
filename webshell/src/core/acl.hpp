#pragma once
// The permission grant compiled into the application context, and the check that every command
// call from a page passes before it is routed.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "webshell/app.hpp"

namespace webshell {

struct GrantEntry {
  enum class Origin { Local, Remote };
  std::string command;
  Origin origin = Origin::Local;
  std::string url_pattern;  // Remote only: "scheme://host[:port]/path" with "*" wildcards in the path
  std::vector<std::string> windows;   // glob patterns on the window label
  std::vector<std::string> webviews;  // glob patterns on the web-view label
  std::optional<std::string> scope;   // name of the scope data the command reads
  json scope_data;                    // the scope itself (for example allowed URL schemes)
};

struct Grant {
  std::vector<GrantEntry> allow;
  std::vector<GrantEntry> deny;
  // An application that declares a permission manifest of its own puts its (unprefixed) commands
  // under the grant for local pages too.
  bool app_manifest = false;
};

// The command the channel uses internally to fetch a data channel's payload; always admitted.
inline constexpr std::string_view kFetchChannelDataCommand = "plugin:__webshell__|fetch_channel_data";

// Reads a grant from its JSON form: {"allow": [entry...], "deny": [entry...], "appManifest": bool}.
[[nodiscard]] Result<Grant> parse_grant(const json& doc);

// Builds a grant from capability files (an array of them), the form the application keeps in its
// configuration: each names windows (and optionally web views), an optional remote URL list, the
// commands it allows, the commands it refuses, and scope data per command:
//   {"windows": ["main"], "remote": {"urls": ["https://example.com/*"]},
//    "commands": ["plugin:event|listen", ...], "deny": [...], "scopes": {"open_url": {...}}}
[[nodiscard]] Result<Grant> grant_from_capabilities(const json& capabilities);

// Is this page address one of the shell's own local origins?
bool is_local_page(std::string_view page_url);

bool glob_match(std::string_view pattern, std::string_view text);
bool url_pattern_match(std::string_view pattern, std::string_view url);

// Decides one call. On admission returns the matching grant entries (empty for an admitted
// application command without a manifest); otherwise "Command {command} not allowed by ACL".
[[nodiscard]] Result<std::vector<const GrantEntry*>> authorize(const Grant& grant,
                                                               std::string_view command,
                                                               const Caller& caller);

std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

}  // namespace webshell
