#pragma once
// The tray entry "tamlo-tray": its menu, the tray menu handler and the tray icon handler.

#include "webshell/app.hpp"

namespace tamlo {

inline constexpr const char* kTrayId = "tamlo-tray";

// The five rows of the tray menu: Open Tamlo, New Search, Recent Deals (disabled), a separator, Quit.
[[nodiscard]] webshell::Result<std::vector<webshell::MenuItem>> build_tray_menu();

// Creates the entry with the compiled-in image and both handlers.
[[nodiscard]] webshell::Status build_tray(const webshell::AppHandle& app);

// Acts on the tray's ids only.
void handle_tray_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event);

// A left click reported on release toggles the main window; every other mouse event does nothing.
void handle_tray_icon_event(const webshell::TrayIcon& tray, const webshell::TrayEvent& event);

}  // namespace tamlo
