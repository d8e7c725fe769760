/*
 * Builds the menu bar and carries out its items. build_menu assembles six submenus whose custom
 * items carry ids; handle_menu_event looks those ids up in menu_table and runs the row's action.
 * The actions send a command word to the page, reload or toggle fullscreen on the main window, or
 * open pages of the web origin through open_url. Predefined items have no row, so
 * handle_menu_event ignores them. product_domain supplies the domain shown in two labels.
 */
#include "menu.hpp"

#include <array>
#include <cctype>
#include <string_view>

#include "commands.hpp"
#include "context.hpp"
#include "core/url.hpp"
#include "item_actions.hpp"

namespace tamlo {

using webshell::MenuItem;
using webshell::PredefinedItem;

// When the origin does not parse, this returns an empty string, and both labels that use it
// follow.
std::string product_domain() {
  auto url = webshell::Url::parse(web_origin());
  return url.ok() ? url->host() : std::string();
}

webshell::Result<webshell::Menu> build_menu(const webshell::AppHandle&) {
  const std::string domain = product_domain();
  std::string capitalised = domain;
  // Only the first character is raised, e.g. "example.org" becomes "Example.org". The cast to
  // unsigned char keeps toupper defined for bytes above 0x7f.
  if (!capitalised.empty()) capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));

  MenuItem about = MenuItem::make_predefined(PredefinedItem::About, "About Tamlo");
  MenuItem quit = MenuItem::make_predefined(PredefinedItem::Quit, "Quit Tamlo");
  MenuItem settings = TRY_VALUE(MenuItem::create("settings", "Settings", "CmdOrCtrl+,"));
  MenuItem app_menu =
      TRY_VALUE(MenuItem::submenu("Tamlo", {about, MenuItem::separator(), settings, MenuItem::separator(), quit}));

  MenuItem new_search = TRY_VALUE(MenuItem::create("new_search", "New Search", "CmdOrCtrl+N"));
  MenuItem file = TRY_VALUE(MenuItem::submenu("File", {new_search}));

  MenuItem edit = TRY_VALUE(MenuItem::submenu(
      "Edit", {MenuItem::make_predefined(PredefinedItem::Cut), MenuItem::make_predefined(PredefinedItem::Copy),
               MenuItem::make_predefined(PredefinedItem::Paste), MenuItem::make_predefined(PredefinedItem::SelectAll)}));

  MenuItem reload = TRY_VALUE(MenuItem::create("reload", "Reload", "CmdOrCtrl+R"));
  MenuItem fullscreen = TRY_VALUE(MenuItem::create("fullscreen", "Toggle Fullscreen", "Ctrl+Cmd+F"));
  MenuItem view = TRY_VALUE(MenuItem::submenu("View", {reload, MenuItem::separator(), fullscreen}));

  // Labelled with the capitalised domain; its id opens the origin.
  MenuItem web = TRY_VALUE(MenuItem::create("tamlo_web", capitalised));
  MenuItem window = TRY_VALUE(MenuItem::submenu(
      "Window", {MenuItem::make_predefined(PredefinedItem::Minimize), MenuItem::make_predefined(PredefinedItem::Maximize),
                 MenuItem::separator(), MenuItem::make_predefined(PredefinedItem::CloseWindow), MenuItem::separator(),
                 web}));

  MenuItem about_help = TRY_VALUE(MenuItem::create("about_help", "About Tamlo"));
  MenuItem visit = TRY_VALUE(MenuItem::create("visit_web", "Visit " + domain));
  MenuItem privacy = TRY_VALUE(MenuItem::create("privacy", "Privacy"));
  MenuItem terms = TRY_VALUE(MenuItem::create("terms", "Terms"));
  MenuItem help = TRY_VALUE(MenuItem::submenu("Help", {about_help, visit, MenuItem::separator(), privacy, terms}));

  return webshell::Menu::create({app_menu, file, edit, view, window, help});
}

namespace {

// Sends the word as a JSON string on the menu event; the emit result is dropped.
void send_word(webshell::AppHandle& app, const char* word) { (void)app.emit(kMenuEvent, webshell::json(word)); }

// `path` is appended to the origin as it stands; "" opens the origin itself.
void open_page(webshell::AppHandle& app, const std::string& path) {
  // A failure to start the opener is not reported anywhere: the user simply sees nothing open.
  (void)open_url(app, web_origin() + path);
}

void reload_main(webshell::AppHandle& app) {
  // Reloads through page script; without a main window nothing happens.
  if (auto main = app.get_window("main")) (void)main->eval("window.location.reload();");
}

void toggle_fullscreen(webshell::AppHandle& app) {
  auto main = app.get_window("main");
  if (!main) return;
  // Toggles only when the current state could be read; a failed read leaves the window as it is.
  auto state = main->is_fullscreen();
  if (state.ok()) (void)main->set_fullscreen(!*state);
}

// The array size must equal the row count. The table is built once, and three ids open the same
// origin page.
const std::array<ItemAction, 9>& menu_table() {
  static const std::array<ItemAction, 9> table{{
      {"new_search", [](webshell::AppHandle& app) { send_word(app, "new_search"); }},
      {"settings", [](webshell::AppHandle& app) { send_word(app, "settings"); }},
      {"reload", reload_main},
      {"fullscreen", toggle_fullscreen},
      {"privacy", [](webshell::AppHandle& app) { open_page(app, "/privacy"); }},
      {"terms", [](webshell::AppHandle& app) { open_page(app, "/terms"); }},
      {"tamlo_web", [](webshell::AppHandle& app) { open_page(app, ""); }},
      {"visit_web", [](webshell::AppHandle& app) { open_page(app, ""); }},
      {"about_help", [](webshell::AppHandle& app) { open_page(app, ""); }},
  }};
  return table;
}

}  // namespace

// Ids without a row, including those of predefined items, do nothing.
void handle_menu_event(webshell::AppHandle& app, const webshell::MenuEvent& event) {
  run_item_action(menu_table(), event.id, app);
}

}  // namespace tamlo
