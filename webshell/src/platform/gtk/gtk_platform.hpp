#pragma once
// The Linux backend: GTK 3 windows with a WebKitGTK web view, a GtkApplication for the single
// instance and the run loop.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>

#include "core/platform.hpp"

namespace webshell::gtk {

// The process's raw arguments after the program name.
std::vector<std::string> launch_arguments();

class SniTray;     // tray_sni.cpp
class X11HotKeys;  // hotkeys_x11.cpp

class GtkPlatform final : public Platform {
 public:
  GtkPlatform();
  ~GtkPlatform() override;

  Status init(const PlatformInit& init) override;
  Result<int> run(PlatformDelegate& delegate, const std::vector<std::string>& args) override;
  void request_exit(int code) override;
  void post_to_main_thread(std::function<void()> task) override;

  Result<WindowId> create_window(const WindowConfig& config) override;
  Status show(WindowId window) override;
  Status hide(WindowId window) override;
  Status minimize(WindowId window) override;
  Status unminimize(WindowId window) override;
  Status maximize(WindowId window) override;
  Status unmaximize(WindowId window) override;
  Status focus(WindowId window) override;
  Status close(WindowId window) override;
  Status set_fullscreen(WindowId window, bool on) override;
  Status set_title(WindowId window, const std::string& title) override;
  Status evaluate_script(WindowId window, const std::string& script) override;
  Result<bool> is_visible(WindowId window) override;
  Result<bool> is_fullscreen(WindowId window) override;
  Result<bool> is_minimized(WindowId window) override;
  Result<bool> is_maximized(WindowId window) override;
  Result<bool> is_focused(WindowId window) override;
  Result<std::string> title(WindowId window) override;
  Result<Size> inner_size(WindowId window) override;
  Result<double> scale_factor(WindowId window) override;
  void post_notification(const NotificationRequest& request) override;
  void show_message(WindowId window, const std::string& title, const std::string& message, MessageKind kind,
                    std::function<void()> done) override;
  // menu_bar.cpp, tray_sni.cpp, hotkeys_x11.cpp
  Status set_menu_bar(WindowId window, const Menu& menu, MenuActivation on_activate) override;
  Status create_tray(const TrayRequest& request, MenuActivation on_activate, TrayEventCallback on_event) override;
  Status register_hot_key(HotKeyId id, const Accelerator& keys, HotKeyCallback on_event) override;
  void unregister_hot_key(HotKeyId id) override;

  // Backend internals used by the signal handlers.
  struct WindowRecord {
    GtkPlatform* platform = nullptr;
    WindowId id = 0;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    GdkWindowState state = GdkWindowState(0);
    GtkBox* box = nullptr;  // menu bar (if any) above the web view
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accel = nullptr;
  };
  PlatformDelegate* delegate() { return delegate_; }
  // This process launched the application itself (it is the primary instance).
  void note_local_launch() { launched_here_ = true; }
  WindowRecord* record(WindowId id);
  WindowId record_of_view(WebKitWebView* view) const;
  void forget(WindowId id);
  WebKitWebContext* web_context() { return web_context_; }
  const PlatformInit& init_data() const { return init_; }
  GdkPixbuf* icon() const { return icon_; }

 private:
  WebKitWebContext* ensure_web_context();

  PlatformInit init_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  PlatformDelegate* delegate_ = nullptr;
  std::map<WindowId, std::unique_ptr<WindowRecord>> windows_;
  WindowId next_id_ = 1;
  // Shared pointers so that this header needs only their names.
  std::vector<std::shared_ptr<SniTray>> trays_;
  std::shared_ptr<X11HotKeys> hot_keys_;
  int exit_code_ = 0;
  bool exiting_ = false;
  bool launched_here_ = false;
};

}  // namespace webshell::gtk
