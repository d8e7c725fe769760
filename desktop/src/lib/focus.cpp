#include "focus.hpp"

namespace tamlo {

void focus_main(const webshell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return;
  // All three are always requested; one refusal must not keep the others from happening.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace tamlo
