/*
 * Registers three system-wide shortcuts and turns presses into menu events. register_shortcuts
 * hands all three accelerators to the global-shortcut facility with handle_shortcut as the
 * callback. The handler looks up the physical key code in kWords and emits that row's word on the
 * menu event, the same channel the menu's send_word uses.
 */
#include "shortcuts.hpp"

#include <array>
#include <string_view>

#include "menu.hpp"

namespace tamlo {

namespace {

struct ShortcutRow {
  std::string_view code;  // physical key
  const char* word;
};

// "command_palette" has no menu item; this shortcut is the only thing that sends it.
constexpr std::array<ShortcutRow, 3> kWords{{
    {"Comma", "settings"},
    {"KeyK", "command_palette"},
    {"KeyN", "new_search"},
}};

}  // namespace

webshell::Status register_shortcuts(webshell::AppHandle& app) {
  auto& shortcuts = app.state<webshell::facilities::GlobalShortcuts>("the global-shortcut facility (global-shortcut)");
  // A failed registration is returned, and setup stops there.
  return shortcuts.register_all({"Cmd+N", "Cmd+K", "Cmd+Comma"}, handle_shortcut);
}

void handle_shortcut(webshell::AppHandle& app, const webshell::facilities::ShortcutEvent& event) {
  // Only presses count, so one keystroke sends its word once, not twice.
  if (event.state != webshell::facilities::ShortcutState::Pressed) return;
  for (const auto& row : kWords) {
    // The first matching row wins; an unmatched code sends nothing.
    if (row.code == event.code) {
      (void)app.emit(kMenuEvent, webshell::json(row.word));
      return;
    }
  }
}

}  // namespace tamlo
