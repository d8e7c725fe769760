#pragma once
// The application's command dispatcher: page scripts call `open_url` and `notify_native`.

#include "webshell/app.hpp"

namespace tamlo {

// Handles the application's commands; false for any other name (the shell then answers
// "Command {command} not found").
bool dispatch_command(webshell::Invocation& invocation);

}  // namespace tamlo
