#pragma once
// Deep links: tamlo: URLs handed over by the system reach the web content as "tamlo://deeplink".

#include <string>
#include <vector>

#include "core/url.hpp"
#include "webshell/app.hpp"

namespace tamlo {

inline constexpr const char* kDeepLinkEvent = "tamlo://deeplink";

// The compact JSON message for one URL: {"path":...} or {"path":...,"query":...}.
std::string deep_link_message(const webshell::Url& url);

// Reads the deep-link facility's payload: a JSON array of absolute URLs. Anything else (not an
// array, a non-string, a string that is not a URL) drops the whole delivery.
std::optional<std::vector<webshell::Url>> parse_deep_link_payload(const std::string& payload_json);

// Per URL, in order: bring the main window forward, then send its message.
void handle_deep_link(const webshell::AppHandle& app, std::vector<webshell::Url> urls);

}  // namespace tamlo
