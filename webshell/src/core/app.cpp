// The application handle, window handles, invocations and the builder: thin forwards to the shell.

#include <cstdio>
#include <cstdlib>

#include "core/shell.hpp"

namespace webshell {

// ---- Window -------------------------------------------------------------------------------------

Status Window::show() const { return shell_->platform().show(id_); }
// Every window method passes id_ to the matching platform call and returns its Status or Result as
// is, so each query reads the platform at call time.
Status Window::hide() const { return shell_->platform().hide(id_); }
Status Window::minimize() const { return shell_->platform().minimize(id_); }
Status Window::unminimize() const { return shell_->platform().unminimize(id_); }
Status Window::maximize() const { return shell_->platform().maximize(id_); }
Status Window::unmaximize() const { return shell_->platform().unmaximize(id_); }
Status Window::set_focus() const { return shell_->platform().focus(id_); }
Status Window::close() const { return shell_->platform().close(id_); }
Status Window::set_fullscreen(bool on) const { return shell_->platform().set_fullscreen(id_, on); }
Status Window::set_title(const std::string& title) const { return shell_->platform().set_title(id_, title); }
Status Window::eval(const std::string& script) const { return shell_->platform().evaluate_script(id_, script); }
Result<bool> Window::is_visible() const { return shell_->platform().is_visible(id_); }
Result<bool> Window::is_fullscreen() const { return shell_->platform().is_fullscreen(id_); }
Result<bool> Window::is_minimized() const { return shell_->platform().is_minimized(id_); }
Result<bool> Window::is_maximized() const { return shell_->platform().is_maximized(id_); }
Result<bool> Window::is_focused() const { return shell_->platform().is_focused(id_); }
Result<std::string> Window::title() const { return shell_->platform().title(id_); }
Result<Size> Window::inner_size() const { return shell_->platform().inner_size(id_); }
Result<double> Window::scale_factor() const { return shell_->platform().scale_factor(id_); }

// ---- Invocation ---------------------------------------------------------------------------------

Invocation::Invocation(std::string command, Payload payload, Caller caller, Shell* shell, Responder responder)
    : command_(std::move(command)),
      payload_(std::move(payload)),
      caller_(std::move(caller)),
      shell_(shell),
      responder_(std::make_shared<Responder>(std::move(responder))) {}

// Builds a fresh handle on each call from the invocation's shell pointer.
AppHandle Invocation::app() const { return AppHandle(shell_); }

// The responder sits behind a shared pointer, so every copy of this invocation shares it: the
// first resolve or reject answers the page, and any later call finds it empty and does nothing.
void Invocation::resolve(json value) const {
  if (*responder_) {
    // The callback is moved out and the slot nulled before calling it, because a moved-from
    // std::function is not guaranteed empty and a handler that answers again from inside respond
    // must already see the slot cleared.
    auto respond = std::move(*responder_);
    *responder_ = nullptr;
    respond(true, std::move(value));
  }
}

void Invocation::reject(json value) const {
  if (*responder_) {
    auto respond = std::move(*responder_);
    *responder_ = nullptr;
    respond(false, std::move(value));
  }
}

// Turns a Status into an answer: success resolves with JSON null, failure rejects with the error
// message as a JSON string.
void Invocation::reply(const Status& status) const {
  if (status.ok()) {
    resolve(nullptr);
  } else {
    reject(json(status.error().message));
  }
}

// ---- AppHandle ----------------------------------------------------------------------------------

const AppConfig& AppHandle::config() const { return shell_->context().config; }
std::optional<Window> AppHandle::get_window(std::string_view label) const { return shell_->find_window(label); }
std::vector<Window> AppHandle::windows() const { return shell_->windows(); }
Result<Window> AppHandle::create_window(const WindowConfig& config) const { return shell_->create_window(config); }

Status AppHandle::emit(std::string_view event, const json& payload) const {
  return shell_->emit(event, payload);
}

// Registers with the shell's event registry under a copy of the name and returns the number that
// registry hands back.
uint64_t AppHandle::listen(std::string_view event, EventListener listener) const {
  return shell_->events().listen(std::string(event), std::move(listener));
}

Status AppHandle::set_menu(Menu menu) const { return shell_->set_menu(std::move(menu)); }
void AppHandle::on_menu_event(MenuEventHandler handler) const { shell_->add_menu_handler(std::move(handler)); }
Status AppHandle::build_tray(TrayEntry entry) const { return shell_->build_tray(std::move(entry)); }
const Image& AppHandle::default_icon() const { return shell_->context().default_icon; }

void AppHandle::exit(int code) const { shell_->request_exit(code); }
// Channel::send relies on this to get its scripts evaluated on the main thread.
void AppHandle::run_on_main_thread(std::function<void()> task) const {
  shell_->platform().post_to_main_thread(std::move(task));
}
// Unlike run_on_main_thread, this queues the task on the shell's workers.
void AppHandle::spawn(std::function<void()> task) const { shell_->workers().post(std::move(task)); }

// State is keyed by std::type_index with its type erased to shared_ptr<void>; find_state looks it
// up by the same key.
void AppHandle::manage_any(std::type_index type, std::shared_ptr<void> value) const {
  shell_->manage(type, std::move(value));
}
std::shared_ptr<void> AppHandle::find_state(std::type_index type) const { return shell_->find_state(type); }

// Prints the name and aborts, so it never returns.
void AppHandle::missing_state(std::string_view what) {
  // The %.*s form prints exactly what.size() bytes, since a string_view need not end in a null
  // character.
  std::fprintf(stderr, "state not managed for %.*s: the facility was not registered with the builder\n",
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// ---- Builder ------------------------------------------------------------------------------------

Builder& Builder::facility(std::unique_ptr<Facility> facility) {
  // The name is read before the move below, which empties the parameter; log_ records each builder
  // call in order as "facility:<name>", "setup" or "invoke_handler".
  log_.push_back("facility:" + facility->name());
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  log_.push_back("setup");
  // Only the last hook is kept; an earlier one is replaced, though the log lists both calls.
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::invoke_handler(CommandDispatcher dispatcher) {
  log_.push_back("invoke_handler");
  // As with setup, a later dispatcher replaces an earlier one.
  dispatcher_ = std::move(dispatcher);
  return *this;
}

std::vector<std::string> Builder::facility_names() const {
  std::vector<std::string> names;
  // Names come back in registration order, one per facility, duplicates included.
  for (const auto& f : facilities_) names.push_back(f->name());
  return names;
}

}  // namespace webshell
