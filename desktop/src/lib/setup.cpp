#include "setup.hpp"

#include "context.hpp"

namespace tamlo {

void ensure_main_window(webshell::AppHandle& app) {
  if (app.get_window("main")) return;
  // Without a main window the application still runs its menu, tray, shortcuts and deep links.
  (void)app.create_window(main_window_config());
}

webshell::Status setup(webshell::AppHandle& app) {
  ensure_main_window(app);
  return webshell::ok();
}

}  // namespace tamlo
