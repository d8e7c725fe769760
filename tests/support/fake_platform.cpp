#include "support/fake_platform.hpp"

namespace webshell::testing {

// Windows are kept in a std::map, so this returns the first window with the label in id order, or
// nullptr when there is none. Labels are not checked to be unique.
FakePlatform::FakeWindow* FakePlatform::State::find(const std::string& label) {
  for (auto& [id, w] : windows) {
    if (w.config.label == label) return &w;
  }
  return nullptr;
}

std::optional<WindowId> FakePlatform::State::id_of(const std::string& label) const {
  for (const auto& [id, w] : windows) {
    if (w.config.label == label) return id;
  }
  return std::nullopt;
}

// The queue is swapped out under the lock and the tasks run unlocked, so a task, or a worker
// thread, can post again without deadlock. The loop repeats until a round finds the queue empty,
// so tasks posted by tasks also run.
void FakePlatform::State::drain() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(posted_mutex);
      tasks = std::move(posted);
      // After a move the vector is valid but its contents are unspecified, and clear makes sure
      // the queue is empty.
      posted.clear();
    }
    if (tasks.empty()) return;
    for (auto& t : tasks) t();
  }
}

Status FakePlatform::init(const PlatformInit&) {
  // The call is logged before the failure check, so a failing init still shows in the log.
  s_->log.push_back("init");
  if (s_->failing.count("init")) return Error("cannot open display: (DISPLAY is not set)");
  return ok();
}

Result<int> FakePlatform::run(PlatformDelegate& delegate, const std::vector<std::string>& args) {
  // The delegate is kept so that close() can report destroyed windows to it.
  s_->delegate = &delegate;
  s_->launch_args = args;
  s_->log.push_back("run");
  delegate.on_launch(args);
  s_->drain();
  // The script is skipped if the launch or its posted tasks already asked to exit.
  if (!s_->exit_code && s_->while_running) {
    s_->while_running(delegate);
    s_->drain();
  }
  return s_->exit_code.value_or(0);
}

void FakePlatform::request_exit(int code) {
  s_->log.push_back("exit " + std::to_string(code));
  // Only the first code is kept, while every request is still logged. For example, exit 3 then
  // exit 0 makes run() return 3.
  if (!s_->exit_code) s_->exit_code = code;
}

PlatformInfo FakePlatform::info() const {
  PlatformInfo info = current_platform_info();
  // Everything comes from the real platform info except the opener, which the test controls.
  info.opener = s_->opener;
  return info;
}

void FakePlatform::post_to_main_thread(std::function<void()> task) {
  std::lock_guard lock(s_->posted_mutex);
  s_->posted.push_back(std::move(task));
}

std::string FakePlatform::label(WindowId w) const {
  auto it = s_->windows.find(w);
  // Unknown ids give "?", so log lines can still be written for closed or never-created windows.
  return it == s_->windows.end() ? "?" : it->second.config.label;
}

Result<WindowId> FakePlatform::create_window(const WindowConfig& config) {
  // Ids come from next_id, which starts at 1 and only grows, so an id is not reused after close.
  s_->log.push_back("create_window " + config.label);
  if (s_->failing.count("create_window")) return Error("window creation failed");
  WindowId id = s_->next_id++;
  FakeWindow w;
  w.config = config;
  w.title = config.title;
  // Title and visibility start from the config, and the other flags start false.
  w.visible = config.visible;
  s_->windows[id] = w;
  return id;
}

// The order is log, then existence, then failure, then apply. An unknown window logs "op ?" and
// fails with "window not found" even if op is also in the failing set.
Status FakePlatform::step(const std::string& op, WindowId w, const std::function<void(FakeWindow&)>& apply) {
  s_->log.push_back(op + " " + label(w));
  auto it = s_->windows.find(w);
  if (it == s_->windows.end()) return Error("window not found");
  if (s_->failing.count(op)) return Error(op + " failed");
  apply(it->second);
  return ok();
}

template <class T>
Result<T> FakePlatform::read(const std::string& op, WindowId w, const std::function<T(FakeWindow&)>& get) {
  s_->log.push_back(op + " " + label(w));
  auto it = s_->windows.find(w);
  if (it == s_->windows.end()) return Error("window not found");
  // Reads look at failing_reads rather than failing, so a test can fail a query without failing
  // the matching change.
  if (s_->failing_reads.count(op)) return Error(op + " failed");
  return get(it->second);
}

Status FakePlatform::show(WindowId w) { return step("show", w, [](FakeWindow& f) { f.visible = true; }); }
Status FakePlatform::hide(WindowId w) { return step("hide", w, [](FakeWindow& f) { f.visible = false; }); }
Status FakePlatform::minimize(WindowId w) { return step("minimize", w, [](FakeWindow& f) { f.minimized = true; }); }
Status FakePlatform::unminimize(WindowId w) { return step("unminimize", w, [](FakeWindow& f) { f.minimized = false; }); }
Status FakePlatform::maximize(WindowId w) { return step("maximize", w, [](FakeWindow& f) { f.maximized = true; }); }
Status FakePlatform::unmaximize(WindowId w) { return step("unmaximize", w, [](FakeWindow& f) { f.maximized = false; }); }
Status FakePlatform::focus(WindowId w) { return step("focus", w, [](FakeWindow& f) { f.focused = true; }); }
Status FakePlatform::set_fullscreen(WindowId w, bool on) {
  // The operation name includes the direction, so putting "fullscreen on" in failing fails only
  // the switch to fullscreen.
  return step(on ? "fullscreen on" : "fullscreen off", w, [on](FakeWindow& f) { f.fullscreen = on; });
}
Status FakePlatform::set_title(WindowId w, const std::string& title) {
  return step("set_title", w, [&](FakeWindow& f) { f.title = title; });
}
Status FakePlatform::evaluate_script(WindowId w, const std::string& script) {
  // This is logged and matched against failing under the name "eval".
  return step("eval", w, [&](FakeWindow& f) { f.scripts.push_back(script); });
}
Status FakePlatform::close(WindowId w) {
  auto status = step("close", w, [](FakeWindow&) {});
  // The record is removed and the delegate told only on success. The erase happens first, so the
  // window is already gone when on_window_destroyed runs.
  if (status.ok()) {
    s_->windows.erase(w);
    if (s_->delegate) s_->delegate->on_window_destroyed(w);
  }
  return status;
}

Result<bool> FakePlatform::is_visible(WindowId w) { return read<bool>("is_visible", w, [](FakeWindow& f) { return f.visible; }); }
Result<bool> FakePlatform::is_fullscreen(WindowId w) { return read<bool>("is_fullscreen", w, [](FakeWindow& f) { return f.fullscreen; }); }
Result<bool> FakePlatform::is_minimized(WindowId w) { return read<bool>("is_minimized", w, [](FakeWindow& f) { return f.minimized; }); }
Result<bool> FakePlatform::is_maximized(WindowId w) { return read<bool>("is_maximized", w, [](FakeWindow& f) { return f.maximized; }); }
Result<bool> FakePlatform::is_focused(WindowId w) { return read<bool>("is_focused", w, [](FakeWindow& f) { return f.focused; }); }
Result<std::string> FakePlatform::title(WindowId w) { return read<std::string>("title", w, [](FakeWindow& f) { return f.title; }); }
Result<Size> FakePlatform::inner_size(WindowId w) { return read<Size>("inner_size", w, [](FakeWindow& f) { return f.config.size; }); }
// The scale is always 1.0, and inner_size reports the configured size.
Result<double> FakePlatform::scale_factor(WindowId w) { return read<double>("scale_factor", w, [](FakeWindow&) { return 1.0; }); }

void FakePlatform::post_notification(const NotificationRequest& request) {
  // Notifications are not logged. They are stored under their own lock for tests to inspect.
  std::lock_guard lock(s_->notifications_mutex);
  s_->notifications.push_back(request);
}

void FakePlatform::show_message(WindowId w, const std::string&, const std::string& message, MessageKind,
                                std::function<void()> done) {
  // The title and kind are ignored. The done callback is queued like a posted task, so it runs on
  // the next drain, as if the user dismissed the message at once.
  s_->log.push_back("message " + label(w) + ": " + message);
  std::lock_guard lock(s_->posted_mutex);
  s_->posted.push_back(std::move(done));
}

Status FakePlatform::set_menu_bar(WindowId w, const Menu& menu, MenuActivation on_activate) {
  s_->log.push_back("set_menu_bar " + label(w));
  // Existence is checked before failure, as in step. A second call for the same window replaces
  // its menu bar and callback.
  if (!s_->windows.count(w)) return Error("window not found");
  if (s_->failing.count("set_menu_bar")) return Error("set_menu_bar failed");
  s_->menu_bars[w] = State::MenuBar{menu, std::move(on_activate)};
  return ok();
}

Status FakePlatform::create_tray(const TrayRequest& request, MenuActivation on_activate, TrayEventCallback on_event) {
  s_->log.push_back("create_tray " + request.id);
  if (s_->failing.count("create_tray")) return Error("create_tray failed");
  // No window is involved, and each call adds another tray.
  s_->trays.push_back(State::Tray{request, std::move(on_activate), std::move(on_event)});
  return ok();
}

Status FakePlatform::register_hot_key(HotKeyId id, const Accelerator& keys, HotKeyCallback on_event) {
  s_->log.push_back("register_hot_key " + keys.display());
  // Conflicts are matched on the display string. Registering an id that is already present
  // replaces its entry.
  if (s_->taken_hot_keys.count(keys.display())) {
    return Error("the global shortcut " + keys.display() + " is already taken by another application");
  }
  s_->hot_keys[id] = State::HotKey{keys, std::move(on_event)};
  return ok();
}

void FakePlatform::unregister_hot_key(HotKeyId id) {
  auto it = s_->hot_keys.find(id);
  // An unknown id is ignored without a log line.
  if (it == s_->hot_keys.end()) return;
  s_->log.push_back("unregister_hot_key " + it->second.keys.display());
  s_->hot_keys.erase(it);
}

}  // namespace webshell::testing
