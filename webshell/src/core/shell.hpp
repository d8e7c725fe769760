#pragma once
// The running shell: owns the platform backend, the context, the facilities, the windows, the
// event bus and the managed state, and carries out the launch sequence.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "core/event_bus.hpp"
#include "core/platform.hpp"
#include "core/resource_table.hpp"
#include "core/worker_pool.hpp"
#include "webshell/app.hpp"

namespace webshell {

// Builds the shell from `builder` and `context` on `platform` and runs it on the calling thread.
[[nodiscard]] Result<int> run_shell(Builder builder, Context context, std::unique_ptr<Platform> platform,
                                    const std::vector<std::string>& args);

// The prefix of the error that a failing setup hook produces.
inline constexpr std::string_view kSetupFailurePrefix = "Failed to setup app: ";

class Shell final : public PlatformDelegate {
 public:
  Shell(Context context, std::unique_ptr<Platform> platform, Builder builder);
  ~Shell() override;

  // Builds (facility set-up) and runs the loop; returns the requested exit code.
  [[nodiscard]] Result<int> run(const std::vector<std::string>& args);

  AppHandle handle() { return AppHandle(this); }
  Platform& platform() { return *platform_; }
  const Context& context() const { return context_; }
  EventBus& events() { return events_; }
  WorkerPool& workers() { return workers_; }

  std::optional<Window> find_window(std::string_view label);
  std::optional<std::string> window_label(WindowId id) const;
  std::vector<Window> windows();
  Result<Window> create_window(const WindowConfig& config);
  void request_exit(int code);
  Status emit(std::string_view event, const json& payload);
  // Sends to the web view of the window labelled `label` only (and native listeners).
  Status emit_to(const std::string& label, std::string_view event, const json& payload);
  // The calling web view's table of resources; made on first use.
  ResourceTable& resources(WindowId webview);
  const PlatformInfo& platform_info() const { return info_; }
  void show_message(const Window& window, const std::string& title, const std::string& message, MessageKind kind,
                    std::function<void()> done);

  void manage(std::type_index type, std::shared_ptr<void> value);
  std::shared_ptr<void> find_state(std::type_index type) const;

  // Native surfaces: the application menu, the application-wide menu handlers, tray entries.
  [[nodiscard]] Status set_menu(Menu menu);
  void add_menu_handler(MenuEventHandler handler);
  [[nodiscard]] Status build_tray(TrayEntry entry);
  // Hands one activation to every menu handler, in the order they were added.
  void dispatch_menu_event(const std::string& id);

  // Routes an admitted or refused call; used by the IPC layer and by tests.
  void dispatch(Invocation& invocation);

  // PlatformDelegate
  void on_launch(const std::vector<std::string>& args) override;
  void on_remote_launch(const std::vector<std::string>& args) override;
  void on_window_destroyed(WindowId window) override;
  void on_navigation(WindowId window) override;
  void on_ipc_message(WindowId window, IpcMessage message,
                      std::function<void(std::string reply)> respond) override;
  Result<LocalResponse> on_local_request(WindowId window, const std::string& path) override;

  // Launch failures raised on the main thread while the loop runs (the setup hook's), reported by
  // run() after the loop has stopped.
  const std::optional<Error>& launch_error() const { return launch_error_; }

 private:
  friend class Window;
  Status setup_facilities();
  Facility* find_facility(std::string_view name);
  void deliver_urls(const std::vector<std::string>& args);

  Context context_;
  std::unique_ptr<Platform> platform_;
  // The thread that makes and runs the shell (the main thread): replies made there go out at once.
  std::thread::id main_thread_ = std::this_thread::get_id();
  Builder builder_;
  PlatformInfo info_;
  std::vector<std::unique_ptr<Facility>> builtins_;
  std::mutex resources_mutex_;
  std::map<WindowId, std::unique_ptr<ResourceTable>> resources_;
  EventBus events_;
  WorkerPool workers_;
  std::map<WindowId, std::string> windows_;  // id -> label
  mutable std::mutex state_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  std::optional<Menu> app_menu_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<std::string> trays_;
  bool launched_ = false;
  std::optional<Error> launch_error_;
};

}  // namespace webshell
