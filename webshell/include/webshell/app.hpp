#pragma once
// The shell's public face for applications: the builder that assembles facilities and hooks, the
// application handle given to every hook, handler and command, window handles, and invocations.

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "webshell/config.hpp"
#include "webshell/context.hpp"
#include "webshell/menu.hpp"
#include "webshell/result.hpp"

namespace webshell {

class Shell;  // the running shell (core/shell.hpp)
class AppHandle;

// A web-view window, found by label. Every operation is a request to the platform and reports
// failure as a value: callers in the application usually discard it.
class Window {
 public:
  const std::string& label() const { return label_; }

  Status show() const;
  Status hide() const;
  Status minimize() const;
  Status unminimize() const;
  Status maximize() const;
  Status unmaximize() const;
  Status set_focus() const;
  Status close() const;
  Status set_fullscreen(bool on) const;
  Status set_title(const std::string& title) const;
  Status eval(const std::string& script) const;
  Result<bool> is_visible() const;
  Result<bool> is_fullscreen() const;
  Result<bool> is_minimized() const;
  Result<bool> is_maximized() const;
  Result<bool> is_focused() const;
  Result<std::string> title() const;
  Result<Size> inner_size() const;
  Result<double> scale_factor() const;

 private:
  friend class Shell;
  Window(Shell* shell, uint64_t id, std::string label) : shell_(shell), id_(id), label_(std::move(label)) {}
  Shell* shell_;
  uint64_t id_;
  std::string label_;
};

// Payload of a command: a JSON value (normally an object of named arguments) or raw bytes.
struct Payload {
  enum class Kind { Json, Bytes };
  Kind kind = Kind::Json;
  json value = json::object();
  std::vector<uint8_t> bytes;
};

// Who called: taken from the engine (the calling frame), never from the page.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string page_url;  // address of the document that made the call
  uint64_t webview = 0;  // the shell's id of the calling web view
};

struct GrantEntry;

// One command call from a page script. It takes exactly one reply, from any thread; the reply
// reaches the page from the main thread.
class Invocation {
 public:
  using Responder = std::function<void(bool ok, json value)>;

  Invocation(std::string command, Payload payload, Caller caller, Shell* shell, Responder responder);

  const std::string& command() const { return command_; }
  const Payload& payload() const { return payload_; }
  Payload& payload() { return payload_; }
  const Caller& caller() const { return caller_; }
  AppHandle app() const;
  // The grant entries that admitted this call (scopes travel with them).
  const std::vector<const GrantEntry*>& grants() const { return grants_; }
  void set_grants(std::vector<const GrantEntry*> grants) { grants_ = std::move(grants); }

  void resolve(json value) const;
  void reject(json value) const;
  void reject(const std::string& text) const { reject(json(text)); }
  void reject(const char* text) const { reject(json(text)); }
  // Replies with null on success or the error's text.
  void reply(const Status& status) const;

 private:
  std::string command_;
  Payload payload_;
  Caller caller_;
  Shell* shell_;
  std::shared_ptr<Responder> responder_;  // shared: copies of an invocation answer once
  std::vector<const GrantEntry*> grants_;
};

// A facility: a named bundle of commands ("plugin:NAME|cmd"), settings, state and page scripts.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string name() const = 0;
  // Called once while the shell is built, on the main thread, with the facility's settings (null
  // when the configuration has none). An error ends the launch.
  [[nodiscard]] virtual Status setup(AppHandle& app, const json& settings) = 0;
  // Scripts added to every page, at document start, in every frame.
  virtual std::vector<std::string_view> page_scripts() const { return {}; }
  // Handles "plugin:NAME|<command>"; returns false when the facility has no such command.
  virtual bool handle(const std::string& command, Invocation& invocation) {
    (void)command;
    (void)invocation;
    return false;
  }
  // URLs handed to the application by the system (deep links), after the setup hook.
  virtual void on_open_urls(AppHandle& app, const std::vector<std::string>& urls) {
    (void)app;
    (void)urls;
  }
};

// The activation of an item of the application's own, in any menu (menu bar or tray).
struct MenuEvent {
  std::string id;
};
using MenuEventHandler = std::function<void(AppHandle& app, const MenuEvent& event)>;

// The tray entry an icon handler is called for.
struct TrayIcon;
using TrayIconHandler = std::function<void(const TrayIcon& tray, const TrayEvent& event)>;

// A tray entry as the application describes it.
struct TrayEntry {
  std::string id;
  std::string tooltip;
  std::string title;
  std::optional<Image> icon;
  bool icon_as_template = false;
  std::vector<MenuItem> menu;
  // Added to the application-wide list of menu handlers (it sees every menu's activations).
  MenuEventHandler menu_handler;
  // Called only for mouse events on this entry.
  TrayIconHandler icon_handler;
};

using SetupHook = std::function<Status(AppHandle&)>;
using CommandDispatcher = std::function<bool(Invocation&)>;
using EventListener = std::function<void(const std::string& payload_json)>;

// The application handle: cheap to copy, valid for the life of the process.
class AppHandle {
 public:
  explicit AppHandle(Shell* shell) : shell_(shell) {}

  const AppConfig& config() const;
  std::optional<Window> get_window(std::string_view label) const;
  std::vector<Window> windows() const;
  // The window builder: creates a web-view window from `config` on the main thread.
  Result<Window> create_window(const WindowConfig& config) const;

  // Sends an event to every web view subscribed to `event`, then to native listeners.
  Status emit(std::string_view event, const json& payload) const;
  // Native listener; returns its id.
  uint64_t listen(std::string_view event, EventListener listener) const;

  // The application menu: installed in every window, present and future, replacing the previous
  // one. Fails when the platform cannot install it.
  [[nodiscard]] Status set_menu(Menu menu) const;
  // Adds a handler to the one application-wide list that sees every activation of every menu.
  void on_menu_event(MenuEventHandler handler) const;
  // Creates a tray entry; it and its handlers live until the process ends.
  [[nodiscard]] Status build_tray(TrayEntry entry) const;
  // The context's default image (window icon and tray image).
  const Image& default_icon() const;

  void exit(int code) const;
  void run_on_main_thread(std::function<void()> task) const;
  // Runs `task` on the shell's worker pool.
  void spawn(std::function<void()> task) const;

  // Managed state, looked up by type.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    manage_any(std::type_index(typeid(T)), std::move(value));
  }
  template <class T>
  std::shared_ptr<T> try_state() const {
    auto p = find_state(std::type_index(typeid(T)));
    return p ? std::static_pointer_cast<T>(p) : nullptr;
  }
  // A missing state is a programming error: the process stops with a message naming `what`.
  template <class T>
  T& state(std::string_view what) const {
    auto p = try_state<T>();
    if (!p) missing_state(what);
    return *p;
  }

  Shell* shell() const { return shell_; }

 private:
  void manage_any(std::type_index type, std::shared_ptr<void> value) const;
  std::shared_ptr<void> find_state(std::type_index type) const;
  [[noreturn]] static void missing_state(std::string_view what);
  Shell* shell_;
};

struct TrayIcon {
  std::string id;
  AppHandle app;
};

// Assembles the shell. Consumed by run().
class Builder {
 public:
  Builder& facility(std::unique_ptr<Facility> facility);
  Builder& setup(SetupHook hook);
  Builder& invoke_handler(CommandDispatcher dispatcher);

  std::vector<std::string> facility_names() const;
  // Order in which facilities and hooks were added, e.g. "facility:shell", "setup", "invoke_handler".
  const std::vector<std::string>& assembly_log() const { return log_; }

  // Builds the shell with `context`, runs the run loop on the calling (main) thread and returns
  // the exit code that was requested, or the error that stopped building or running.
  [[nodiscard]] Result<int> run(Context context);

  std::vector<std::unique_ptr<Facility>>& facilities() { return facilities_; }
  SetupHook& setup_hook() { return setup_; }
  CommandDispatcher& dispatcher() { return dispatcher_; }

 private:
  std::vector<std::unique_ptr<Facility>> facilities_;
  SetupHook setup_;
  CommandDispatcher dispatcher_;
  std::vector<std::string> log_;
};

}  // namespace webshell
