#pragma once
// Starts the system opener (xdg-open here, /usr/bin/open on macOS) for one argument, detached: it
// runs in its own session with its standard streams on /dev/null, and nobody waits for it.

#include <string>

#include "webshell/result.hpp"

namespace webshell {

// Returns once the opener's program image is loaded; fails with "{description} (os error {code})"
// when it could not be started. A text that begins with "-" is refused before anything starts,
// because the opener would read it as an option.
[[nodiscard]] Status open_detached(const std::string& opener, const std::string& argument);

// The same check on its own, for callers that validate before they queue work.
[[nodiscard]] Status check_opener_argument(const std::string& argument);

}  // namespace webshell
