/*
 * Keeps page subscriptions per web view and native listeners per event name, and turns an emit
 * into one delivery script per subscribed web view followed by direct listener calls. Subscription
 * ids and listener ids are drawn from one counter that starts at 1. emit reads only the web views
 * named in the snapshot and skips those with no matching subscription. subscribe, unsubscribe and
 * drop change the per-web-view lists that emit and has_subscription read.
 */
#include "core/event_bus.hpp"

#include <algorithm>

namespace webshell {

bool EventBus::valid_name(std::string_view name) {
  if (name.empty()) return false;
  // The check is byte by byte against ASCII ranges, so any non-ASCII byte fails, including each
  // byte of a UTF-8 sequence; for example "ui:ready" passes and "ui ready" fails on the space.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

uint64_t EventBus::subscribe(WindowId webview, std::string event, uint64_t handler) {
  uint64_t id = next_id_++;
  // operator[] creates the web view's list on its first subscription. Subscribing twice to one
  // event with one handler gives two entries with different ids, and emit delivers to both.
  pages_[webview].push_back({id, std::move(event), handler});
  return id;
}

void EventBus::unsubscribe(WindowId webview, std::string_view event, uint64_t id) {
  auto it = pages_.find(webview);
  if (it == pages_.end()) return;
  // Both the id and the event must match. An unknown id or a different name removes nothing and
  // reports nothing, and the web view's entry stays in the map even when its list becomes empty.
  std::erase_if(it->second, [&](const Subscription& s) { return s.id == id && s.event == event; });
}

void EventBus::drop(WindowId webview) { pages_.erase(webview); }

bool EventBus::has_subscription(WindowId webview, std::string_view event) const {
  auto it = pages_.find(webview);
  if (it == pages_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const Subscription& s) { return s.event == event; });
}

uint64_t EventBus::listen(std::string event, EventListener listener) {
  // A multimap keeps every listener registered for a name, and equal keys stay in insertion order,
  // which is the order emit calls them in.
  native_.emplace(std::move(event), std::move(listener));
  return next_id_++;
}

std::string EventBus::delivery_script(std::string_view event, const std::string& payload_json,
                                      const std::vector<std::pair<uint64_t, uint64_t>>& handlers) {
  // The payload is inserted as JSON text, which is a valid script expression: the page receives
  // the parsed value without a second serialisation.
  std::string script = "window.__webshell__&&window.__webshell__.deliverEvent(";
  // dump() gives a quoted JSON string, which is also a valid script string literal.
  script += json(std::string(event)).dump();
  script += ',';
  script += payload_json;
  script += ",[";
  for (size_t i = 0; i < handlers.size(); ++i) {
    if (i) script += ',';
    // Each pair becomes [subscription id,handler]; for handlers {(3,7),(5,9)} the script ends with
    // ",[[3,7],[5,9]]);".
    script += '[' + std::to_string(handlers[i].first) + ',' + std::to_string(handlers[i].second) + ']';
  }
  script += "]);";
  return script;
}

Status EventBus::emit(Platform& platform, const std::vector<WindowId>& snapshot,
                      std::string_view event, const json& payload) {
  if (!valid_name(event)) {
    return Error("Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
  }
  // The payload is serialised once for all web views and listeners; error_handler_t::replace
  // writes invalid UTF-8 as U+FFFD instead of throwing.
  const std::string serialized = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  for (WindowId webview : snapshot) {
    auto it = pages_.find(webview);
    if (it == pages_.end()) continue;
    std::vector<std::pair<uint64_t, uint64_t>> handlers;
    for (const auto& s : it->second) {
      if (s.event == event) handlers.emplace_back(s.id, s.handler);
    }
    if (handlers.empty()) continue;
    TRY(platform.evaluate_script(webview, delivery_script(event, serialized, handlers)));
  }
  auto [first, last] = native_.equal_range(event);
  // Listeners may add listeners; iterate over a copy so that the range stays valid.
  std::vector<EventListener> listeners;
  // The copies are taken before any listener runs, so a listener added during this emit is not
  // called for it.
  for (auto it = first; it != last; ++it) listeners.push_back(it->second);
  for (auto& l : listeners) l(serialized);
  return ok();
}

}  // namespace webshell
