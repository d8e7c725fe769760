#pragma once
// How a window's configured address maps onto the shell's local origin, from which the
// compiled-in pages are served.

#include <string>
#include <string_view>

#include "webshell/asset_table.hpp"  // kLocalScheme

namespace webshell {

// The address a window loads: an absolute URL (http, https, ...) as configured, anything else a
// path on the shell's local origin ("app" and "/app" both give "webshell://localhost/app").
[[nodiscard]] std::string window_address(const std::string& configured,
                                         std::string_view local_scheme = kLocalScheme);

}  // namespace webshell
