#pragma once
// A recording platform for tests: windows are records, every request is logged as text, and any
// request can be made to fail. The run loop is synchronous: run() performs the launch and returns
// once the test-provided script has run or an exit was requested.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/platform.hpp"

namespace webshell::testing {

class FakePlatform final : public Platform {
 public:
  struct FakeWindow {
    WindowConfig config;
    bool visible = true;
    bool minimized = false;
    bool fullscreen = false;
    bool maximized = false;
    bool focused = false;
    std::string title;
    std::vector<std::string> scripts;  // evaluated scripts, in order
  };

  // Shared so that a test keeps a view of the platform after the shell has taken ownership.
  struct State {
    std::vector<std::string> log;  // "show main", "eval main", "exit 0", ...
    std::map<WindowId, FakeWindow> windows;
    std::set<std::string> failing;  // operations that fail: "show", "create_window", "init", ...
    std::set<std::string> failing_reads;  // "is_visible", "is_fullscreen"
    std::vector<std::function<void()>> posted;  // guarded by posted_mutex: workers post too
    std::mutex posted_mutex;
    std::vector<NotificationRequest> notifications;  // guarded by notifications_mutex
    std::mutex notifications_mutex;
    std::optional<int> exit_code;
    PlatformDelegate* delegate = nullptr;
    std::vector<std::string> launch_args;
    // Runs inside run() after the launch, as if events arrived while the loop ran.
    std::function<void(PlatformDelegate&)> while_running;
    WindowId next_id = 1;
    // The system opener the shell facility starts; harmless by default.
    std::string opener = "/bin/true";

    // Native surfaces, with the callbacks the shell gave, so that tests can act as the user.
    struct MenuBar {
      Menu menu;
      MenuActivation activate;
    };
    std::map<WindowId, MenuBar> menu_bars;
    struct Tray {
      TrayRequest request;
      MenuActivation activate;
      TrayEventCallback on_event;
    };
    std::vector<Tray> trays;
    struct HotKey {
      Accelerator keys;
      HotKeyCallback callback;
    };
    std::map<HotKeyId, HotKey> hot_keys;
    std::set<std::string> taken_hot_keys;  // combinations another client holds ("Super+N")

    FakeWindow* find(const std::string& label);
    std::optional<WindowId> id_of(const std::string& label) const;
    // Runs tasks posted to the "main thread" until none is left.
    void drain();
  };

  explicit FakePlatform(std::shared_ptr<State> state = std::make_shared<State>()) : s_(std::move(state)) {}
  std::shared_ptr<State> state() const { return s_; }

  Status init(const PlatformInit& init) override;
  Result<int> run(PlatformDelegate& delegate, const std::vector<std::string>& args) override;
  void request_exit(int code) override;
  PlatformInfo info() const override;
  void post_to_main_thread(std::function<void()> task) override;

  Result<WindowId> create_window(const WindowConfig& config) override;
  Status show(WindowId w) override;
  Status hide(WindowId w) override;
  Status minimize(WindowId w) override;
  Status unminimize(WindowId w) override;
  Status maximize(WindowId w) override;
  Status unmaximize(WindowId w) override;
  Status focus(WindowId w) override;
  Status close(WindowId w) override;
  Status set_fullscreen(WindowId w, bool on) override;
  Status set_title(WindowId w, const std::string& title) override;
  Status evaluate_script(WindowId w, const std::string& script) override;
  Result<bool> is_visible(WindowId w) override;
  Result<bool> is_fullscreen(WindowId w) override;
  Result<bool> is_minimized(WindowId w) override;
  Result<bool> is_maximized(WindowId w) override;
  Result<bool> is_focused(WindowId w) override;
  Result<std::string> title(WindowId w) override;
  Result<Size> inner_size(WindowId w) override;
  Result<double> scale_factor(WindowId w) override;
  void post_notification(const NotificationRequest& request) override;
  void show_message(WindowId w, const std::string& title, const std::string& message, MessageKind kind,
                    std::function<void()> done) override;
  Status set_menu_bar(WindowId w, const Menu& menu, MenuActivation on_activate) override;
  Status create_tray(const TrayRequest& request, MenuActivation on_activate, TrayEventCallback on_event) override;
  Status register_hot_key(HotKeyId id, const Accelerator& keys, HotKeyCallback on_event) override;
  void unregister_hot_key(HotKeyId id) override;

 private:
  Status step(const std::string& op, WindowId w, const std::function<void(FakeWindow&)>& apply);
  template <class T>
  Result<T> read(const std::string& op, WindowId w, const std::function<T(FakeWindow&)>& get);
  std::string label(WindowId w) const;
  std::shared_ptr<State> s_;
};

}  // namespace webshell::testing
