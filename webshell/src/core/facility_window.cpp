// "plugin:window|...": the window commands that the platform carries out. Commands this shell
// cannot carry out are not in the table, so they answer "not found" rather than a made-up value.

#include "core/args.hpp"
#include "core/builtin_facilities.hpp"
#include "core/shell.hpp"

namespace webshell {

namespace {

// The target window: `label` in the payload, or the caller's own window.
Result<Window> target_window(Shell& shell, const Invocation& inv) {
  // An absent label falls back to the caller's own window; a label that optional_string_argument
  // refuses is rejected instead of falling back.
  auto label = optional_string_argument(inv.command(), inv.payload(), "label");
  if (!label.ok()) return Error(invalid_args_text("label", inv.command(), label.error().message));
  std::string name = label->value_or(inv.caller().window_label);
  // The window is looked up by label at call time, so a window closed in the meantime gives
  // "window not found".
  auto window = shell.find_window(name);
  if (!window) return Error("window not found");
  return *window;
}

using Action = std::function<Status(const Window&, const Invocation&)>;
using Read = std::function<Result<json>(const Window&)>;

// Wraps a window operation into a handler. A failed lookup rejects with its message; otherwise the
// operation's Status is the answer, so argument errors raised inside the action fail the call the
// same way.
TableFacility::Handler act(Shell& shell, Action action) {
  Shell* s = &shell;
  return [s, action](Invocation& inv) {
    auto w = target_window(*s, inv);
    if (!w.ok()) return inv.reject(w.error().message);
    inv.reply(action(*w, inv));
  };
}

// Works like act, but a successful getter's JSON value resolves the call and a failed getter
// rejects with its message.
TableFacility::Handler read(Shell& shell, Read getter) {
  Shell* s = &shell;
  return [s, getter](Invocation& inv) {
    auto w = target_window(*s, inv);
    if (!w.ok()) return inv.reject(w.error().message);
    auto v = getter(*w);
    if (!v.ok()) return inv.reject(v.error().message);
    inv.resolve(*v);
  };
}

// A failed read passes its error through unchanged; a successful one is converted by nlohmann's
// json constructor, so T must be convertible to json.
template <class T>
Result<json> to_json(Result<T> r) {
  if (!r.ok()) return r.take_error();
  return json(*r);
}

Result<bool> bool_value(const Invocation& inv) {
  auto v = required_argument(inv.command(), inv.payload(), "value");
  if (!v.ok()) return Error(invalid_args_text("value", inv.command(), v.error().message));
  if (!v->is_boolean()) {
    return Error(invalid_args_text("value", inv.command(),
                                   "invalid type: " + json_type_description(*v) + ", expected a boolean"));
  }
  return v->get<bool>();
}

}  // namespace

std::unique_ptr<Facility> window_facility(Shell& shell) {
  Shell* s = &shell;
  std::vector<std::pair<std::string, TableFacility::Handler>> table{
      {"close", act(shell, [](const Window& w, const Invocation&) { return w.close(); })},
      {"hide", act(shell, [](const Window& w, const Invocation&) { return w.hide(); })},
      {"show", act(shell, [](const Window& w, const Invocation&) { return w.show(); })},
      {"minimize", act(shell, [](const Window& w, const Invocation&) { return w.minimize(); })},
      {"maximize", act(shell, [](const Window& w, const Invocation&) { return w.maximize(); })},
      {"unmaximize", act(shell, [](const Window& w, const Invocation&) { return w.unmaximize(); })},
      {"internal_toggle_maximize",
       act(shell,
           [](const Window& w, const Invocation&) -> Status {
             // The current state is read first; if that read fails, neither maximize nor
             // unmaximize is called.
             auto maximized = w.is_maximized();
             if (!maximized.ok()) return maximized.take_error();
             return *maximized ? w.unmaximize() : w.maximize();
           })},
      {"set_fullscreen",
       act(shell,
           [](const Window& w, const Invocation& inv) -> Status {
             auto on = bool_value(inv);
             if (!on.ok()) return on.take_error();
             return w.set_fullscreen(*on);
           })},
      {"set_title",
       act(shell,
           [](const Window& w, const Invocation& inv) -> Status {
             // The new title is read from "value", the same key set_fullscreen reads its flag
             // from.
             auto title = string_argument(inv.command(), inv.payload(), "value");
             if (!title.ok()) return Error(invalid_args_text("value", inv.command(), title.error().message));
             return w.set_title(*title);
           })},
      {"is_visible", read(shell, [](const Window& w) { return to_json(w.is_visible()); })},
      {"is_fullscreen", read(shell, [](const Window& w) { return to_json(w.is_fullscreen()); })},
      {"is_minimized", read(shell, [](const Window& w) { return to_json(w.is_minimized()); })},
      {"is_maximized", read(shell, [](const Window& w) { return to_json(w.is_maximized()); })},
      {"is_focused", read(shell, [](const Window& w) { return to_json(w.is_focused()); })},
      {"title", read(shell, [](const Window& w) { return to_json(w.title()); })},
      {"scale_factor", read(shell, [](const Window& w) { return to_json(w.scale_factor()); })},
      {"inner_size",
       read(shell,
            [](const Window& w) -> Result<json> {
              // Physical pixels, as the web platform's devicePixelRatio would scale them.
              auto size = w.inner_size();
              if (!size.ok()) return size.take_error();
              auto scale = w.scale_factor();
              // A failed scale read falls back to 1.0 instead of failing the call, and the size is
              // then reported unscaled.
              double f = scale.ok() ? *scale : 1.0;
              // static_cast truncates toward zero: a 801×601 size at scale 1.25 gives 1001.25 and
              // 751.25, reported as 1001 by 751.
              return json{{"width", static_cast<int64_t>(size->width * f)},
                          {"height", static_cast<int64_t>(size->height * f)}};
            })},
      {"get_all_windows",
       [s](Invocation& inv) {
         json labels = json::array();
         // Every window that s->windows() yields is listed, in that order, whichever window made
         // the call.
         for (const auto& w : s->windows()) labels.push_back(w.label());
         inv.resolve(labels);
       }},
  };
  return std::make_unique<TableFacility>("window", std::move(table));
}

}  // namespace webshell
