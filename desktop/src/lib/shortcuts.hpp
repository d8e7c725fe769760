#pragma once
// The three system-wide shortcuts and their one handler.

#include "webshell/app.hpp"
#include "webshell/facilities.hpp"

namespace tamlo {

// Command+N, Command+K, Command+Comma (Command is the Super key on Linux), in that order.
[[nodiscard]] webshell::Status register_shortcuts(webshell::AppHandle& app);

// A press sends the key's command word as the menu event; releases and other keys send nothing.
// The window is never brought forward.
void handle_shortcut(webshell::AppHandle& app, const webshell::facilities::ShortcutEvent& event);

}  // namespace tamlo
