#pragma once
// The application menu bar and its handler.

#include <string>

#include "webshell/app.hpp"
#include "webshell/menu.hpp"

namespace tamlo {

inline constexpr const char* kMenuEvent = "tamlo://menu";

// The product's web domain: the host of the web origin ("tamlo.app").
std::string product_domain();

// The six menus: the application menu ("Tamlo"), File, Edit, View, Window, Help.
[[nodiscard]] webshell::Result<webshell::Menu> build_menu(const webshell::AppHandle& app);

// The application menu handler: acts on the menu bar's own ids, ignores every other id.
void handle_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event);

}  // namespace tamlo
