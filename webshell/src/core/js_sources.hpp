#pragma once
// The shell's page scripts (webshell/js/*.js), compiled in by the build.

#include <string_view>

namespace webshell::js {
extern const std::string_view bridge;
extern const std::string_view shell_open;
extern const std::string_view dialog;
extern const std::string_view notification;
}  // namespace webshell::js
