#pragma once
// Events from native code to page scripts and native listeners: per-web-view subscriptions made
// through "plugin:event|listen", native listeners, and the emit-to-all operation. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.hpp"
#include "webshell/app.hpp"

namespace webshell {

class EventBus {
 public:
  // Letters, digits, '-', '/', ':' and '_', at least one character.
  static bool valid_name(std::string_view name);

  // A page's subscription; `handler` is the page's callback id. Returns the subscription id.
  uint64_t subscribe(WindowId webview, std::string event, uint64_t handler);
  void unsubscribe(WindowId webview, std::string_view event, uint64_t id);
  // A new document or a closed web view loses its subscriptions.
  void drop(WindowId webview);
  bool has_subscription(WindowId webview, std::string_view event) const;

  uint64_t listen(std::string event, EventListener listener);

  // The emit-to-all algorithm: check the name, serialise once, hand the event to each web view of
  // `snapshot` that has a subscription (one script evaluation each), then call native listeners;
  // the first failure stops the send and is returned.
  [[nodiscard]] Status emit(Platform& platform, const std::vector<WindowId>& snapshot,
                            std::string_view event, const json& payload);

  // The script that delivers one event to the subscriptions `handlers` of a page.
  static std::string delivery_script(std::string_view event, const std::string& payload_json,
                                     const std::vector<std::pair<uint64_t, uint64_t>>& handlers);

 private:
  struct Subscription {
    uint64_t id;
    std::string event;
    uint64_t handler;
  };
  std::map<WindowId, std::vector<Subscription>> pages_;
  std::multimap<std::string, EventListener, std::less<>> native_;
  uint64_t next_id_ = 1;
};

}  // namespace webshell
