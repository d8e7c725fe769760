/*
 * Shell acts as the platform delegate: run() gathers page scripts with the bridge first,
 * initializes the platform, sets up each builder facility, and only then enters the run loop with
 * itself as delegate. A map from native window ids to labels feeds window lookup, event emission
 * and IPC, and a destroyed window loses its subscriptions and resource table. Page requests pass
 * from on_ipc_message through dispatch, which authorizes them and routes them to a facility or the
 * builder's dispatcher. Resource tables and managed state sit behind their own mutexes.
 */
#include "core/shell.hpp"

#include <algorithm>
#include <set>

#include "core/acl.hpp"
#include "core/assets.hpp"
#include "core/builtin_facilities.hpp"
#include "core/ipc.hpp"
#include "core/js_sources.hpp"

namespace webshell {

Result<int> run_shell(Builder builder, Context context, std::unique_ptr<Platform> platform,
                      const std::vector<std::string>& args) {
  Shell shell(std::move(context), std::move(platform), std::move(builder));
  return shell.run(args);
}

Shell::Shell(Context context, std::unique_ptr<Platform> platform, Builder builder)
    : context_(std::move(context)), platform_(std::move(platform)), builder_(std::move(builder)) {
  info_ = platform_->info();
  // find_facility searches these built-ins before the builder's facilities, so a builder facility
  // with a built-in's name is never reached by dispatch.
  builtins_.push_back(event_facility(*this));
  builtins_.push_back(window_facility(*this));
  builtins_.push_back(app_facility(*this));
  builtins_.push_back(path_facility());
  builtins_.push_back(resources_facility(*this));
}

Shell::~Shell() = default;

Result<int> Shell::run(const std::vector<std::string>& args) {
  PlatformInit init;
  init.application_id = context_.config.identifier;
  init.product_name = context_.config.product_name;
  init.default_icon = context_.default_icon;
  // The bridge first: the facilities' scripts use it.
  init.page_scripts.emplace_back(js::bridge);
  for (const auto& facility : builder_.facilities()) {
    for (auto script : facility->page_scripts()) init.page_scripts.emplace_back(script);
  }
  TRY(platform_->init(init));
  // Facilities are set up after the window system is there (some talk to it) and before the loop
  // runs, so that a facility with invalid settings stops the launch before anything is shown.
  TRY(setup_facilities());
  // When on_launch failed, launch_error_ replaces the loop's result, so a failed launch returns
  // its message rather than the exit code 101.
  auto code = platform_->run(*this, args);
  if (launch_error_) return *launch_error_;
  return code;
}

Status Shell::setup_facilities() {
  AppHandle app = handle();
  for (auto& facility : builder_.facilities()) {
    const auto& settings = context_.config.facility_settings;
    auto it = settings.find(facility->name());
    // A facility with no entry in the settings gets a JSON null, not an error.
    json value = it == settings.end() ? json(nullptr) : it->second;
    auto status = facility->setup(app, value);
    if (!status.ok()) {
      // The first failing facility stops setup; later ones are never set up.
      return Error("failed to initialize facility `" + facility->name() + "`: " + status.error().message);
    }
  }
  return ok();
}

Facility* Shell::find_facility(std::string_view name) {
  for (auto& f : builtins_) {
    if (f->name() == name) return f.get();
  }
  for (auto& f : builder_.facilities()) {
    if (f->name() == name) return f.get();
  }
  return nullptr;
}

// ---- windows ------------------------------------------------------------------------------------

std::optional<Window> Shell::find_window(std::string_view label) {
  // Labels are unique because create_window refuses duplicates, so the first match is the only
  // one.
  for (const auto& [id, l] : windows_) {
    if (l == label) return Window(this, id, l);
  }
  return std::nullopt;
}

std::optional<std::string> Shell::window_label(WindowId id) const {
  auto it = windows_.find(id);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

std::vector<Window> Shell::windows() {
  std::vector<Window> out;
  for (const auto& [id, l] : windows_) out.push_back(Window(this, id, l));
  return out;
}

Result<Window> Shell::create_window(const WindowConfig& config) {
  // Checked before the platform call, so a duplicate label creates no native window.
  if (find_window(config.label)) {
    return Error("a window with label `" + config.label + "` already exists");
  }
  WindowId id = TRY_VALUE(platform_->create_window(config));
  // Registered before the menu bar is set, so the window is tracked even if that call fails.
  windows_[id] = config.label;
  if (app_menu_) {
    // The application menu belongs in every window; one that cannot show it still works.
    (void)platform_->set_menu_bar(id, *app_menu_, [this](const std::string& item) { dispatch_menu_event(item); });
  }
  return Window(this, id, config.label);
}

// ---- menus and tray -----------------------------------------------------------------------------

Status Shell::set_menu(Menu menu) {
  // Stops at the first window that refuses the menu; windows before it already show the new menu
  // while app_menu_ stays as it was, so windows created later get the earlier menu.
  for (const auto& [id, label] : windows_) {
    TRY(platform_->set_menu_bar(id, menu, [this](const std::string& item) { dispatch_menu_event(item); }));
  }
  app_menu_ = std::move(menu);
  return ok();
}

void Shell::add_menu_handler(MenuEventHandler handler) {
  if (handler) menu_handlers_.push_back(std::move(handler));
}

void Shell::dispatch_menu_event(const std::string& id) {
  // A copy: a handler may add handlers, and those see only later activations.
  auto handlers = menu_handlers_;
  AppHandle app = handle();
  MenuEvent event{id};
  // Every registered handler sees every id, whether it came from a menu bar or a tray entry.
  for (auto& handler : handlers) handler(app, event);
}

Status Shell::build_tray(TrayEntry entry) {
  if (entry.id.empty()) return Error("a tray entry needs an id");
  // trays_ holds only ids, checked for uniqueness across all tray entries this shell created.
  if (std::find(trays_.begin(), trays_.end(), entry.id) != trays_.end()) {
    return Error("a tray entry with id `" + entry.id + "` already exists");
  }
  std::set<std::string> seen;
  // Duplicate item ids within this entry's menu are refused before anything reaches the platform.
  for (const auto& id : item_ids(entry.menu)) {
    if (!seen.insert(id).second) return Error("the menu id `" + id + "` is used twice");
  }
  TrayRequest request;
  request.id = entry.id;
  request.tooltip = entry.tooltip;
  request.title = entry.title.empty() ? context_.config.product_name : entry.title;
  if (entry.icon) request.icon = *entry.icon;
  request.icon_as_template = entry.icon_as_template;
  request.menu = entry.menu;
  // The handle and the icon handler are copied into the event callback, which can run long after
  // entry is gone.
  TrayIcon tray{entry.id, handle()};
  TrayIconHandler icon_handler = std::move(entry.icon_handler);
  TRY(platform_->create_tray(
      request, [this](const std::string& item) { dispatch_menu_event(item); },
      [tray, icon_handler](const TrayEvent& event) {
        if (icon_handler) icon_handler(tray, event);
      }));
  // Recorded only after the platform accepted the entry, so a failed create leaves the id free for
  // another attempt.
  trays_.push_back(entry.id);
  // The entry's menu handler joins the shared list and therefore also receives application menu
  // bar activations.
  add_menu_handler(std::move(entry.menu_handler));
  return ok();
}

void Shell::request_exit(int code) { platform_->request_exit(code); }

Status Shell::emit(std::string_view event, const json& payload) {
  std::vector<WindowId> snapshot;
  // emit targets every tracked window; emit_to below only those whose label matches exactly.
  for (const auto& [id, label] : windows_) snapshot.push_back(id);
  return events_.emit(*platform_, snapshot, event, payload);
}

Status Shell::emit_to(const std::string& label, std::string_view event, const json& payload) {
  std::vector<WindowId> snapshot;
  for (const auto& [id, l] : windows_) {
    if (l == label) snapshot.push_back(id);
  }
  return events_.emit(*platform_, snapshot, event, payload);
}

void Shell::show_message(const Window& window, const std::string& title, const std::string& message,
                         MessageKind kind, std::function<void()> done) {
  platform_->show_message(window.id_, title, message, kind, std::move(done));
}

ResourceTable& Shell::resources(WindowId webview) {
  std::lock_guard lock(resources_mutex_);
  // Tables are created on first use and held by unique_ptr, so the returned reference stays valid
  // when other tables are inserted.
  auto& table = resources_[webview];
  if (!table) table = std::make_unique<ResourceTable>();
  return *table;
}

// ---- managed state ------------------------------------------------------------------------------

void Shell::manage(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(state_mutex_);
  state_.emplace(type, std::move(value));  // the first value of a type stays, as a store should
}

std::shared_ptr<void> Shell::find_state(std::type_index type) const {
  std::lock_guard lock(state_mutex_);
  auto it = state_.find(type);
  return it == state_.end() ? nullptr : it->second;
}

// ---- platform events ----------------------------------------------------------------------------

void Shell::on_launch(const std::vector<std::string>& args) {
  // Later calls are ignored, so configured windows and the setup hook run once.
  if (launched_) return;
  launched_ = true;
  // Configured windows first, then the hook, then everything else: the hook relies on the windows
  // and nothing may reach the application's handlers before the hook has installed them.
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    auto window = create_window(config);
    if (!window.ok()) {
      // The error is kept for run() to return; 101 is only the code handed to request_exit.
      launch_error_ = Error(window.error().message);
      request_exit(101);
      return;
    }
  }
  if (builder_.setup_hook()) {
    AppHandle app = handle();
    auto status = builder_.setup_hook()(app);
    if (!status.ok()) {
      launch_error_ = Error(std::string(kSetupFailurePrefix) + "error encountered during setup hook: " +
                            status.error().message);
      request_exit(101);
      return;
    }
  }
  // Launch arguments reach facilities only after the hook succeeded; every failure above returns
  // before this.
  deliver_urls(args);
}

void Shell::on_remote_launch(const std::vector<std::string>& args) { deliver_urls(args); }

void Shell::deliver_urls(const std::vector<std::string>& args) {
  // With no arguments no facility is called; built-in facilities never receive URLs.
  if (args.empty()) return;
  AppHandle app = handle();
  for (auto& facility : builder_.facilities()) facility->on_open_urls(app, args);
}

void Shell::on_window_destroyed(WindowId window) {
  // Label, event subscriptions and resource table all go with the window; the table map is erased
  // under its mutex because resources() takes the same lock.
  windows_.erase(window);
  events_.drop(window);
  {
    std::lock_guard lock(resources_mutex_);
    resources_.erase(window);
  }
  // The last window closing ends the application; nothing else (a tray entry) keeps it alive.
  if (windows_.empty()) request_exit(0);
}

// Only subscriptions are dropped; the web view's resource table survives navigation.
void Shell::on_navigation(WindowId window) { events_.drop(window); }

void Shell::on_ipc_message(WindowId window, IpcMessage message, std::function<void(std::string reply)> respond) {
  auto request = decode_ipc_request(message.body);
  if (!request.ok()) return;  // not from the bridge: there is no callback to answer
  auto label = window_label(window);
  // A message from a window the shell does not track gets no reply.
  if (!label) return;
  Caller caller{*label, *label, std::move(message.frame_url), window};
  uint64_t id = request->id;
  Invocation invocation(std::move(request->cmd), std::move(request->payload), std::move(caller), this,
                        [this, id, respond = std::move(respond)](bool ok, json value) {
                          std::string reply = encode_ipc_reply(id, ok, value);
                          // Replies may come from workers; the engine is only touched on the main thread.
                          // A reply made there goes out at once: a hop through the run loop would add a
                          // loop iteration to every call, which costs most when the machine is busy.
                          if (std::this_thread::get_id() == main_thread_) {
                            respond(reply);
                          } else {
                            // The reply is moved into the task and respond copied, so both outlive
                            // this callback.
                            platform_->post_to_main_thread([respond, reply = std::move(reply)] { respond(reply); });
                          }
                        });
  dispatch(invocation);
}

void Shell::dispatch(Invocation& invocation) {
  const std::string& command = invocation.command();
  // Without a grant every command is rejected before any lookup.
  if (!context_.grant) {
    invocation.reject(not_allowed_text(command));
    return;
  }
  auto admitted = authorize(*context_.grant, command, invocation.caller());
  if (!admitted.ok()) {
    invocation.reject(admitted.error().message);
    return;
  }
  // Grants are attached only after authorization succeeds, so handlers see what was admitted.
  invocation.set_grants(std::move(admitted).value());

  constexpr std::string_view kPrefix = "plugin:";
  // Plugin commands take the form plugin:name|sub: "plugin:store|get" sends "get" to the facility
  // named store; a missing bar, an unknown name or a false from handle all end as not found.
  if (command.starts_with(kPrefix)) {
    auto bar = command.find('|');
    if (bar != std::string::npos) {
      std::string name = command.substr(kPrefix.size(), bar - kPrefix.size());
      std::string sub = command.substr(bar + 1);
      if (Facility* facility = find_facility(name); facility && facility->handle(sub, invocation)) return;
    }
    invocation.reject(not_found_text(command));
    return;
  }
  // Any other command goes to the builder's dispatcher; a false result or no dispatcher means not
  // found.
  if (builder_.dispatcher() && builder_.dispatcher()(invocation)) return;
  invocation.reject(not_found_text(command));
}

Result<LocalResponse> Shell::on_local_request(WindowId, const std::string& path) {
  // The window id is ignored: every window is served from the same assets under the configured
  // security policy.
  if (!context_.assets) return Error("no local assets");
  return serve_local_asset(*context_.assets, path, LocalPolicy::from_config(context_.config.security));
}

}  // namespace webshell
