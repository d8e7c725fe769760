#pragma once
// The narrow interface between the toolkit-free shell and a window-system backend (gtk/, later
// cocoa/). Everything here is called on the main thread unless it says otherwise. The shell owns
// all policy; a backend only carries requests out and reports what the system tells it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/accelerator.hpp"
#include "core/local_origin.hpp"
#include "webshell/config.hpp"
#include "webshell/menu.hpp"
#include "webshell/result.hpp"

namespace webshell {

using WindowId = uint64_t;

// A message from a page script, as the engine delivered it.
struct IpcMessage {
  std::string body;         // the bridge's request text (JSON)
  std::string frame_url;    // the calling document's address
  bool main_frame = true;
};

// A response for a request to the shell's local origin.
struct LocalResponse {
  std::vector<uint8_t> body;
  std::string mime_type;
  std::string csp;  // empty: no Content-Security-Policy header
};

// What the backend tells the shell.
class PlatformDelegate {
 public:
  virtual ~PlatformDelegate() = default;
  // The run loop has started in the primary instance. `args` are the raw command-line strings
  // after the program name (deep links arrive here on a first launch).
  virtual void on_launch(const std::vector<std::string>& args) = 0;
  // Another launch handed its arguments to this, the primary instance.
  virtual void on_remote_launch(const std::vector<std::string>& args) = 0;
  virtual void on_window_destroyed(WindowId window) = 0;
  // A new document started loading in the window's web view: its subscriptions are gone.
  virtual void on_navigation(WindowId window) = 0;
  virtual void on_ipc_message(WindowId window, IpcMessage message,
                              std::function<void(std::string reply)> respond) = 0;
  virtual Result<LocalResponse> on_local_request(WindowId window, const std::string& path) = 0;
};

// A native notification; no sound, no actions.
struct NotificationRequest {
  std::string app_name;
  std::string app_id;  // the desktop entry / bundle identifier the system shows it under
  std::string title;
  std::string body;
};

enum class MessageKind { Info, Warning, Error };

// Constants that differ between platforms; the toolkit-free code takes them as values so that it
// is tested with every platform's values.
struct PlatformInfo {
  std::string target;          // "linux", "darwin"
  std::string arch;            // "x86_64", "aarch64"
  std::string bundle_type;     // "app"
  std::string opener;          // the system opener program
};

PlatformInfo current_platform_info();

struct PlatformInit {
  std::string application_id;
  std::string product_name;
  Image default_icon;
  // Scripts added to every frame of every page at document start.
  std::vector<std::string> page_scripts;
  std::string local_scheme = std::string(kLocalScheme);
};

// A tray entry as the backend shows it.
struct TrayRequest {
  std::string id;
  std::string tooltip;
  std::string title;  // the entry's name for hosts that list entries; empty: the product name
  Image icon;         // empty: no image
  bool icon_as_template = false;
  std::vector<MenuItem> menu;  // plain items, separators and submenus
};

using MenuActivation = std::function<void(const std::string& item_id)>;
using TrayEventCallback = std::function<void(const TrayEvent& event)>;
enum class KeyState { Pressed, Released };
using HotKeyCallback = std::function<void(KeyState state)>;
using HotKeyId = uint32_t;

class Platform {
 public:
  virtual ~Platform() = default;

  // Connects to the window system. Fails (with a description) when there is no display.
  [[nodiscard]] virtual Status init(const PlatformInit& init) = 0;
  // Runs the run loop until exit is requested; returns the requested exit code. `args` are the
  // process's raw arguments after the program name.
  [[nodiscard]] virtual Result<int> run(PlatformDelegate& delegate, const std::vector<std::string>& args) = 0;
  virtual void request_exit(int code) = 0;
  // This platform's constants (target, architecture, opener program, ...).
  virtual PlatformInfo info() const { return current_platform_info(); }
  // Safe from any thread.
  virtual void post_to_main_thread(std::function<void()> task) = 0;

  [[nodiscard]] virtual Result<WindowId> create_window(const WindowConfig& config) = 0;
  [[nodiscard]] virtual Status show(WindowId window) = 0;
  [[nodiscard]] virtual Status hide(WindowId window) = 0;
  [[nodiscard]] virtual Status minimize(WindowId window) = 0;
  [[nodiscard]] virtual Status unminimize(WindowId window) = 0;
  [[nodiscard]] virtual Status maximize(WindowId window) = 0;
  [[nodiscard]] virtual Status unmaximize(WindowId window) = 0;
  [[nodiscard]] virtual Status focus(WindowId window) = 0;
  [[nodiscard]] virtual Status close(WindowId window) = 0;
  [[nodiscard]] virtual Status set_fullscreen(WindowId window, bool on) = 0;
  [[nodiscard]] virtual Status set_title(WindowId window, const std::string& title) = 0;
  [[nodiscard]] virtual Status evaluate_script(WindowId window, const std::string& script) = 0;
  [[nodiscard]] virtual Result<bool> is_visible(WindowId window) = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen(WindowId window) = 0;
  [[nodiscard]] virtual Result<bool> is_minimized(WindowId window) = 0;
  [[nodiscard]] virtual Result<bool> is_maximized(WindowId window) = 0;
  [[nodiscard]] virtual Result<bool> is_focused(WindowId window) = 0;
  [[nodiscard]] virtual Result<std::string> title(WindowId window) = 0;
  [[nodiscard]] virtual Result<Size> inner_size(WindowId window) = 0;
  [[nodiscard]] virtual Result<double> scale_factor(WindowId window) = 0;

  // Posts a notification and returns without waiting for the notification service. Safe from any
  // thread.
  virtual void post_notification(const NotificationRequest& request) = 0;
  // Shows a modal message dialog over `window`; `done` runs on the main thread when it closes.
  virtual void show_message(WindowId window, const std::string& title, const std::string& message,
                            MessageKind kind, std::function<void()> done) = 0;

  // Native surfaces. The defaults refuse, for backends that have none of them yet.
  //
  // Installs `menu` as the window's menu bar, replacing an earlier one. Predefined items are
  // carried out by the backend; the application's own items report their id to `on_activate`.
  [[nodiscard]] virtual Status set_menu_bar(WindowId window, const Menu& menu, MenuActivation on_activate) {
    (void)window, (void)menu, (void)on_activate;
    return Error("menu bars are not supported on this platform");
  }
  // Creates a tray entry that lives until the process ends. Succeeds when no tray host is running
  // yet: the entry appears when one starts.
  [[nodiscard]] virtual Status create_tray(const TrayRequest& request, MenuActivation on_activate,
                                           TrayEventCallback on_event) {
    (void)request, (void)on_activate, (void)on_event;
    return Error("tray entries are not supported on this platform");
  }
  // Grabs `keys` system-wide; fails, naming the combination, when another client holds it.
  [[nodiscard]] virtual Status register_hot_key(HotKeyId id, const Accelerator& keys, HotKeyCallback on_event) {
    (void)id, (void)keys, (void)on_event;
    return Error("global shortcuts are not supported on this platform");
  }
  virtual void unregister_hot_key(HotKeyId id) { (void)id; }
};

}  // namespace webshell
