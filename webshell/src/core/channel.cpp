/*
 * Turns a page's channel argument into a sender and streams messages back to that page callback.
 * from_json accepts only the prefix followed by one or more decimal digits; send numbers each
 * message from a counter shared by copies of the channel and queues a runCallback script for the
 * main thread.
 */
#include "core/channel.hpp"

#include "core/shell.hpp"

namespace webshell {

Result<Channel> Channel::from_json(AppHandle app, uint64_t webview, const json& value) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!value.is_string()) return Error("expected a channel");
  const auto& text = value.get_ref<const std::string&>();
  if (!text.starts_with(kPrefix)) return Error("expected a channel");
  uint64_t id = 0;
  for (size_t i = kPrefix.size(); i < text.size(); ++i) {
    char c = text[i];
    // The bound keeps id * 10 + 9 from wrapping, so an over-long digit string is rejected instead
    // of overflowing.
    if (c < '0' || c > '9' || id > (UINT64_MAX - 9) / 10) return Error("expected a channel");
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  if (text.size() == kPrefix.size()) return Error("expected a channel");
  return Channel(app, webview, id);
}

Status Channel::send(const json& message) const {
  uint64_t index = next_->fetch_add(1);
  std::string script = "window.__webshell__&&window.__webshell__.runCallback(" + std::to_string(callback_) +
                       ",{\"index\":" + std::to_string(index) +
                       ",\"message\":" + message.dump(-1, ' ', false, json::error_handler_t::replace) + "});";
  Shell* shell = app_.shell();
  WindowId webview = webview_;
  // Scripts are evaluated in posting order on the main thread, so messages keep their order.
  app_.run_on_main_thread([shell, webview, script = std::move(script)] {
    (void)shell->platform().evaluate_script(webview, script);
  });
  return ok();
}

}  // namespace webshell
