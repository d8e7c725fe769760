#pragma once

#include "webshell/app.hpp"

namespace tamlo {

// The setup hook: wires the native surfaces once, at launch, before any other application event.
webshell::Status setup(webshell::AppHandle& app);

// Its deep-link step: every delivery of the deep-link facility goes to handle_deep_link.
void listen_for_deep_links(webshell::AppHandle& app);

// Its last step: create the main window when the configuration did not. A failure is ignored.
void ensure_main_window(webshell::AppHandle& app);

}  // namespace tamlo
