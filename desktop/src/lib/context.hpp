#pragma once
// The application context compiled into the program: configuration, grant, local page, icon.

#include <string>

#include "webshell/context.hpp"

namespace tamlo {

// Builds the context from the compiled-in data. Throws when a constant does not parse (the window
// address, the version, the grant's window patterns): creation then fails as a whole.
webshell::Context create_context();

// The product's web origin (scheme, host, optional port), as built.
const std::string& web_origin();

// The values the setup hook uses when it creates the main window itself.
webshell::WindowConfig main_window_config();

}  // namespace tamlo
