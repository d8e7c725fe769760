// A page's message reaches the shell as the text its frame posted, together
// with the frame's address, which the web-process extension takes from the
// engine. Any page, and any frame in it, can post any text, so everything from
// the decoding of that text to the reply must hold for every input: the decoder
// answers with a request or an error, never a crash; a decoded request gets
// exactly one reply, which is JSON carrying the request's id, with failures as
// strings; and the argument readers that the commands use agree with the JSON
// they read.
//
// The first byte of an input picks the calling frame; the rest is the message
// text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/acl.hpp"
#include "core/args.hpp"
#include "core/ipc.hpp"
#include "core/js_sources.hpp"
#include "core/shell.hpp"

// The page scripts are embedded by the product's build, not by this one; the
// shell refers to the bridge script only when it starts a platform, which never
// happens here.
namespace webshell::js {
const std::string_view bridge;
} // namespace webshell::js

namespace {

using namespace webshell;

// A platform that only keeps what the shell's commands read back. Tasks posted
// to the "main thread" are queued and run by the fuzzer loop, as the run loop
// would run them.
class QuietPlatform final : public Platform {
public:
  struct View {
    std::string label;
    std::string title;
    bool visible = true, minimized = false, maximized = false,
         fullscreen = false, focused = false;
  };

  PlatformDelegate *delegate = nullptr;
  std::map<WindowId, View> views;
  std::vector<std::function<void()>> posted;
  size_t scripts = 0;

  Status init(const PlatformInit &) override { return ok(); }
  Result<int> run(PlatformDelegate &,
                  const std::vector<std::string> &) override {
    return 0;
  }
  void request_exit(int) override {}
  void post_to_main_thread(std::function<void()> task) override {
    posted.push_back(std::move(task));
  }

  Result<WindowId> create_window(const WindowConfig &config) override {
    WindowId id = next_++;
    views[id] = View{config.label, config.title};
    return id;
  }
  Status show(WindowId w) override {
    return set(w, [](View &v) { v.visible = true; });
  }
  Status hide(WindowId w) override {
    return set(w, [](View &v) { v.visible = false; });
  }
  Status minimize(WindowId w) override {
    return set(w, [](View &v) { v.minimized = true; });
  }
  Status unminimize(WindowId w) override {
    return set(w, [](View &v) { v.minimized = false; });
  }
  Status maximize(WindowId w) override {
    return set(w, [](View &v) { v.maximized = true; });
  }
  Status unmaximize(WindowId w) override {
    return set(w, [](View &v) { v.maximized = false; });
  }
  Status focus(WindowId w) override {
    return set(w, [](View &v) { v.focused = true; });
  }
  Status set_fullscreen(WindowId w, bool on) override {
    return set(w, [on](View &v) { v.fullscreen = on; });
  }
  Status set_title(WindowId w, const std::string &title) override {
    return set(w, [&](View &v) { v.title = title; });
  }
  Status evaluate_script(WindowId w, const std::string &) override {
    return set(w, [this](View &) { ++scripts; });
  }
  Status close(WindowId w) override {
    if (!views.erase(w))
      return Error("window not found");
    if (delegate)
      delegate->on_window_destroyed(w);
    return ok();
  }
  Result<bool> is_visible(WindowId w) override {
    return get(w, &View::visible);
  }
  Result<bool> is_fullscreen(WindowId w) override {
    return get(w, &View::fullscreen);
  }
  Result<bool> is_minimized(WindowId w) override {
    return get(w, &View::minimized);
  }
  Result<bool> is_maximized(WindowId w) override {
    return get(w, &View::maximized);
  }
  Result<bool> is_focused(WindowId w) override {
    return get(w, &View::focused);
  }
  Result<std::string> title(WindowId w) override {
    auto it = views.find(w);
    if (it == views.end())
      return Error("window not found");
    return it->second.title;
  }
  Result<Size> inner_size(WindowId w) override {
    if (!views.count(w))
      return Error("window not found");
    return Size{800, 600};
  }
  Result<double> scale_factor(WindowId w) override {
    if (!views.count(w))
      return Error("window not found");
    return 1.0;
  }
  void post_notification(const NotificationRequest &) override {}
  void show_message(WindowId, const std::string &, const std::string &,
                    MessageKind, std::function<void()> done) override {
    if (done)
      posted.push_back(std::move(done));
  }

private:
  template <class F> Status set(WindowId w, F apply) {
    auto it = views.find(w);
    if (it == views.end())
      return Error("window not found");
    apply(it->second);
    return ok();
  }
  Result<bool> get(WindowId w, bool View::*field) {
    auto it = views.find(w);
    if (it == views.end())
      return Error("window not found");
    return it->second.*field;
  }
  WindowId next_ = 1;
};

// The shape of the application's grant: local pages get the shell's commands in
// window "main", the product's origin a few of them, and every other origin
// nothing.
constexpr const char *kCapabilities = R"([
  {"windows": ["main"], "commands": [
    "plugin:app|version", "plugin:app|name", "plugin:app|identifier", "plugin:app|webshell_version",
    "plugin:app|supports_multiple_windows", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:path|basename", "plugin:path|dirname",
    "plugin:path|extname", "plugin:path|is_absolute", "plugin:path|join", "plugin:path|normalize",
    "plugin:resources|close", "plugin:window|close", "plugin:window|hide", "plugin:window|show",
    "plugin:window|minimize", "plugin:window|maximize", "plugin:window|unmaximize",
    "plugin:window|internal_toggle_maximize", "plugin:window|set_fullscreen",
    "plugin:window|set_title", "plugin:window|is_visible", "plugin:window|is_fullscreen",
    "plugin:window|is_minimized", "plugin:window|is_maximized", "plugin:window|is_focused",
    "plugin:window|title", "plugin:window|scale_factor", "plugin:window|inner_size",
    "plugin:window|get_all_windows", "plugin:window|not_in_this_shell"]},
  {"windows": ["main"], "remote": {"urls": ["https://tamlo.app/*"]}, "commands": [
    "plugin:event|listen", "plugin:event|unlisten", "plugin:resources|close", "open_url",
    "notify_native"], "scopes": {"open_url": {"schemes": ["http", "https", "mailto", "tel"]}}}
])";

struct Frame {
  const char *url;
  const char *window;
};
constexpr Frame kFrames[] = {
    {"webshell://localhost/index.html", "main"},
    {"https://tamlo.app/app", "main"},
    {"https://tamlo.app/app", "aux"},
    {"https://evil.example/frame.html", "main"},
    {"https://tamlo.app.evil.example/", "main"},
    {"not a url", "main"},
};

// The keys the shell's and the application's commands read.
constexpr const char *kKeys[] = {
    "event", "handler", "eventId", "payload", "target", "label", "value",
    "path",  "paths",   "rid",     "url",     "title",  "body"};

void check_arguments(const std::string &command, const Payload &payload) {
  const bool object =
      payload.kind == Payload::Kind::Json && payload.value.is_object();
  for (const char *key : kKeys) {
    const json *value = nullptr;
    if (object) {
      auto it = payload.value.find(key);
      if (it != payload.value.end())
        value = &*it;
    }
    auto required = required_argument(command, payload, key);
    if (required.ok() != (value != nullptr))
      std::abort();
    if (!required.ok() && required.error().message.empty())
      std::abort();

    auto text = string_argument(command, payload, key);
    if (text.ok() != (value && value->is_string()))
      std::abort();
    if (text.ok() && *text != value->get_ref<const std::string &>())
      std::abort();
    if (!text.ok() &&
        invalid_args_text(key, command, text.error().message).empty())
      std::abort();

    auto optional = optional_string_argument(command, payload, key);
    const bool absent = !value || value->is_null();
    if (optional.ok() != (absent || value->is_string()))
      std::abort();
    if (optional.ok() && optional->has_value() != !absent)
      std::abort();

    if (value && json_type_description(*value).empty())
      std::abort();
  }
}

// One shell for the whole run: building one starts the worker pool.
struct Harness {
  QuietPlatform *platform;
  std::unique_ptr<Shell> shell;

  Harness() {
    auto owned = std::make_unique<QuietPlatform>();
    platform = owned.get();
    Context context;
    context.config.identifier = "com.tamlo.fuzz";
    context.config.product_name = "Tamlo";
    context.config.version = "1.0.0";
    auto grant = grant_from_capabilities(json::parse(kCapabilities));
    if (!grant.ok())
      std::abort();
    context.grant = std::make_shared<const Grant>(std::move(grant).value());
    Builder builder;
    // The application's own commands read their arguments the same way; they
    // reply here without acting (the opener and the notifier are not part of
    // this build).
    builder.invoke_handler([](Invocation &inv) {
      const std::vector<const char *> keys =
          inv.command() == "open_url" ? std::vector<const char *>{"url"}
          : inv.command() == "notify_native"
              ? std::vector<const char *>{"title", "body"}
              : std::vector<const char *>{};
      if (keys.empty())
        return false;
      for (const char *key : keys) {
        auto value = string_argument(inv.command(), inv.payload(), key);
        if (!value.ok()) {
          inv.reject(
              invalid_args_text(key, inv.command(), value.error().message));
          return true;
        }
      }
      inv.resolve(nullptr);
      return true;
    });
    shell = std::make_unique<Shell>(std::move(context), std::move(owned),
                                    std::move(builder));
    platform->delegate = shell.get();
  }

  WindowId window(const std::string &label) {
    if (!shell->find_window(label)) {
      WindowConfig config;
      config.label = label;
      if (!shell->create_window(config).ok())
        std::abort();
    }
    for (const auto &[id, view] : platform->views) {
      if (view.label == label)
        return id;
    }
    std::abort();
  }

  void drain() {
    while (!platform->posted.empty()) {
      auto tasks = std::move(platform->posted);
      platform->posted.clear();
      for (auto &task : tasks)
        task();
    }
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static Harness harness;
  if (size == 0)
    return 0;
  const Frame &frame = kFrames[data[0] % std::size(kFrames)];
  std::string body(reinterpret_cast<const char *>(data + 1), size - 1);

  auto request = decode_ipc_request(body);
  if (!request.ok()) {
    if (request.error().message.empty())
      std::abort();
  } else {
    check_arguments(request->cmd, request->payload);
    if (request->payload.kind == Payload::Kind::Json) {
      json echoed = json::parse(
          encode_ipc_reply(request->id, true, request->payload.value), nullptr,
          false);
      if (echoed.is_discarded() || echoed["id"] != request->id ||
          echoed["value"] != request->payload.value) {
        std::abort();
      }
    }
  }

  // The same text through the shell, as the backend hands it over.
  harness.window("aux");
  WindowId caller = harness.window(frame.window);
  int replies = 0;
  std::string reply;
  IpcMessage message{body, frame.url, true};
  harness.shell->on_ipc_message(caller, std::move(message),
                                [&](std::string text) {
                                  ++replies;
                                  reply = std::move(text);
                                });
  harness.drain();
  if (replies != (request.ok() ? 1 : 0))
    std::abort();
  if (replies == 1) {
    json answer = json::parse(reply, nullptr, false);
    if (answer.is_discarded() || !answer.is_object() ||
        answer["id"] != request->id)
      std::abort();
    if (!answer["ok"].is_boolean())
      std::abort();
    if (!answer["ok"].get<bool>() && !answer["value"].is_string())
      std::abort();
  }
  // A new document in each web view, as between page loads: subscriptions do
  // not pile up.
  for (const auto &[id, view] : harness.platform->views)
    harness.shell->on_navigation(id);
  return 0;
}
