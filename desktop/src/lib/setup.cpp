#include "setup.hpp"

#include "context.hpp"
#include "deep_link.hpp"
#include "menu.hpp"
#include "shortcuts.hpp"
#include "tray.hpp"
#include "webshell/facilities.hpp"

namespace tamlo {

void ensure_main_window(webshell::AppHandle& app) {
  if (app.get_window("main")) return;
  // Without a main window the application still runs its menu, tray, shortcuts and deep links.
  (void)app.create_window(main_window_config());
}

void listen_for_deep_links(webshell::AppHandle& app) {
  webshell::AppHandle captured = app;
  app.listen(webshell::facilities::kDeepLinkUrlEvent, [captured](const std::string& payload) {
    if (auto urls = parse_deep_link_payload(payload)) handle_deep_link(captured, std::move(*urls));
  });
}

webshell::Status setup(webshell::AppHandle& app) {
  // Steps in order; the ones before the window step end the launch when they fail, and a failed
  // step leaves every later one undone.
  TRY(register_shortcuts(app));
  listen_for_deep_links(app);
  webshell::Menu menu = TRY_VALUE(build_menu(app));
  TRY(app.set_menu(std::move(menu)));
  app.on_menu_event(handle_menu_event);
  TRY(build_tray(app));
  ensure_main_window(app);
  return webshell::ok();
}

}  // namespace tamlo
