#pragma once
// A channel from native code to one page callback, for streamed messages (update progress). Page
// scripts pass a Channel object, which the bridge serialises as "__CHANNEL__:<callback id>".

#include <atomic>
#include <cstdint>
#include <memory>

#include "webshell/app.hpp"

namespace webshell {

class Channel {
 public:
  // Reads a channel argument; "invalid args `{key}` ..." texts are the caller's business.
  static Result<Channel> from_json(AppHandle app, uint64_t webview, const json& value);

  // Sends one message; safe from any thread. Messages arrive in the order they were sent.
  Status send(const json& message) const;

 private:
  Channel(AppHandle app, uint64_t webview, uint64_t callback)
      : app_(app), webview_(webview), callback_(callback), next_(std::make_shared<std::atomic<uint64_t>>(0)) {}
  AppHandle app_;
  uint64_t webview_;
  uint64_t callback_;
  std::shared_ptr<std::atomic<uint64_t>> next_;
};

}  // namespace webshell
