/*
 * Builds the tray icon and handles its events. build_tray fills a TrayEntry with a five-entry
 * menu, the default icon and two handlers. Menu clicks go through tray_table by id, while a
 * left-button release on the icon hides the main window when it is visible and brings it forward
 * otherwise.
 */
#include "tray.hpp"

#include <array>
#include <string_view>

#include "focus.hpp"
#include "item_actions.hpp"
#include "menu.hpp"

namespace tamlo {

using webshell::ItemState;
using webshell::MenuItem;

webshell::Result<std::vector<MenuItem>> build_tray_menu() {
  MenuItem open = TRY_VALUE(MenuItem::create("tray_open", "Open Tamlo"));
  MenuItem new_search = TRY_VALUE(MenuItem::create("tray_new_search", "New Search"));
  // Disabled, and it has no row in tray_table, so it does nothing.
  MenuItem recent = TRY_VALUE(MenuItem::create("tray_recent_deals", "Recent Deals", std::nullopt, ItemState::Disabled));
  MenuItem quit = TRY_VALUE(MenuItem::create("tray_quit", "Quit"));
  return std::vector<MenuItem>{open, new_search, recent, MenuItem::separator(), quit};
}

webshell::Status build_tray(const webshell::AppHandle& app) {
  webshell::TrayEntry entry;
  entry.id = kTrayId;
  entry.tooltip = "Tamlo";
  entry.menu = TRY_VALUE(build_tray_menu());
  // The compiled-in mark, in colour: without an image most tray hosts show an empty slot.
  entry.icon = app.default_icon();
  // The colour icon is shown as it is, not as a template.
  entry.icon_as_template = false;
  entry.menu_handler = handle_tray_menu_event;
  entry.icon_handler = handle_tray_icon_event;
  return app.build_tray(std::move(entry));
}

namespace {

// Built once; "tray_quit" ends the application with status 0.
const std::array<ItemAction, 3>& tray_table() {
  static const std::array<ItemAction, 3> table{{
      {"tray_open", [](webshell::AppHandle& app) { focus_main(app); }},
      {"tray_new_search",
       [](webshell::AppHandle& app) {
         // Focus first, so the search opens in a window the user can see.
         focus_main(app);
         (void)app.emit(kMenuEvent, webshell::json("new_search"));
       }},
      {"tray_quit", [](webshell::AppHandle& app) { app.exit(0); }},
  }};
  return table;
}

}  // namespace

void handle_tray_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event) {
  run_item_action(tray_table(), event.id, app);
}

void handle_tray_icon_event(const webshell::TrayIcon& tray, const webshell::TrayEvent& event) {
  using webshell::TrayEvent;
  // Only a left-button release counts; presses, other buttons and other kinds of event are
  // ignored.
  if (event.kind != TrayEvent::Kind::Click || event.button != webshell::MouseButton::Left ||
      event.state != webshell::MouseButtonState::Up) {
    return;
  }
  auto main = tray.app.get_window("main");
  if (!main) return;
  auto visible = main->is_visible();
  // An unreadable visibility state is treated as hidden, so the window is shown.
  if (visible.ok() && *visible) {
    (void)main->hide();
    return;
  }
  // Not visible, or the state could not be read: bring it forward, as focus_main does.
  (void)main->show();
  (void)main->unminimize();
  (void)main->set_focus();
}

}  // namespace tamlo
