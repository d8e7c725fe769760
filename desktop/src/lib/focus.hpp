#pragma once

#include "webshell/app.hpp"

namespace tamlo {

// Brings the main window forward: show, unminimise, focus, each result discarded. Does nothing
// when there is no main window.
void focus_main(const webshell::AppHandle& app);

}  // namespace tamlo
