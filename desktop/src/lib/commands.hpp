#pragma once
// The application's command dispatcher: page scripts call `open_url` and `notify_native`.

#include <string>

#include "webshell/app.hpp"

namespace tamlo {

// Handles the application's commands; false for any other name (the shell then answers
// "Command {command} not found").
bool dispatch_command(webshell::Invocation& invocation);

// Opens `url` in the default browser (or the default handler of its scheme) through the detached
// system opener. Fails only when the opener could not be started.
webshell::Status open_url(const webshell::AppHandle& app, std::string url);

// Posts a native notification; returns at once.
webshell::Status notify_native(const webshell::AppHandle& app, std::string title, std::string body);

}  // namespace tamlo
