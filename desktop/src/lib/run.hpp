#pragma once
// Start-up: assemble the shell, create the application context on its own thread, run.

#include <cstddef>
#include <functional>

#include "webshell/app.hpp"

namespace tamlo {

// The builder with the six facilities in their fixed order, the setup hook and the dispatcher.
webshell::Builder make_builder();

// Seams for tests; the defaults are what the application uses.
struct RunOptions {
  std::function<webshell::Context()> create_context;  // may throw: creation failed
  std::function<webshell::Result<int>(webshell::Builder, webshell::Context)> run_shell;
  size_t context_stack_bytes = 8u << 20;
};

// Runs the application; never returns. Launch failures end the process with status 101 and one
// message on standard error.
[[noreturn]] void run_with(RunOptions options);
[[noreturn]] void run();

}  // namespace tamlo
