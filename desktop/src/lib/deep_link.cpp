/*
 * Turns deep-link deliveries into events for the web content. parse_deep_link_payload accepts a
 * JSON array of URL strings or nothing; handle_deep_link then, per URL, brings the main window
 * forward and emits the message deep_link_message builds from the URL's path and query.
 */
#include "deep_link.hpp"

#include "focus.hpp"

namespace tamlo {

using webshell::json;

// E.g. a URL with path "/x" and no query gives {"path":"/x"}; an empty query is left out, exactly
// like an absent one.
std::string deep_link_message(const webshell::Url& url) {
  // The URL parser has already percent-encoded path and query; they are sent as they stand.
  std::string text = "{\"path\":" + json(url.path()).dump();
  auto query = url.query();
  if (query && !query->empty()) text += ",\"query\":" + json(*query).dump();
  text += "}";
  return text;
}

std::optional<std::vector<webshell::Url>> parse_deep_link_payload(const std::string& payload_json) {
  // The third argument turns parse errors into a discarded value instead of an exception.
  json doc = json::parse(payload_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return std::nullopt;
  std::vector<webshell::Url> urls;
  for (const auto& item : doc) {
    // One bad element drops the whole delivery, never part of it. An empty array gives an empty
    // list, and nothing happens.
    if (!item.is_string()) return std::nullopt;
    auto url = webshell::Url::parse(item.get<std::string>());
    if (!url.ok()) return std::nullopt;
    urls.push_back(std::move(url).value());
  }
  return urls;
}

void handle_deep_link(const webshell::AppHandle& app, std::vector<webshell::Url> urls) {
  for (const auto& url : urls) {
    // Focus comes first, so the window is forward when its content receives the event.
    focus_main(app);
    (void)app.emit(kDeepLinkEvent, deep_link_message(url));
  }
}

}  // namespace tamlo
