/*
 * Runs the application's page commands: dispatch_command matches the command name, pulls its
 * string arguments through extract, and replies with the result of the matching call. For open_url
 * it first checks the caller's grants with check_open_scope, and only calls the opener when that
 * check passes. Each handled command replies exactly once, with a rejection, a refusal or the
 * call's status, and then returns true.
 */
#include "commands.hpp"

#include <algorithm>

#include "core/acl.hpp"
#include "core/args.hpp"
#include "core/url.hpp"
#include "webshell/facilities.hpp"

namespace tamlo {

using webshell::Invocation;
using webshell::Status;

namespace {

// Extracts the string arguments in order; on the first error replies and returns false.
bool extract(Invocation& inv, std::initializer_list<const char*> keys, std::vector<std::string>& out) {
  // Values are appended in the order of `keys`, so args[0] and args[1] in dispatch_command line up
  // with the keys as written there.
  for (const char* key : keys) {
    auto value = webshell::string_argument(inv.command(), inv.payload(), key);
    if (!value.ok()) {
      // The rejection is the reply, so the caller returns true and must not reply again.
      inv.reject(webshell::invalid_args_text(key, inv.command(), value.error().message));
      return false;
    }
    out.push_back(std::move(value).value());
  }
  return true;
}

// A remote page's grant for open_url carries the schemes it may open; local pages pass through.
Status check_open_scope(const Invocation& inv, const std::string& url) {
  // Every grant entry whose scope carries "schemes" must allow the URL's scheme. An entry without
  // a scope or without "schemes" is skipped, so with no such entry the check passes.
  for (const auto* entry : inv.grants()) {
    if (!entry->scope || !entry->scope_data.contains("schemes")) continue;
    // A URL that does not parse is refused by any schemes-scoped entry; non-string elements in the
    // list never match.
    auto parsed = webshell::Url::parse(url);
    const auto& schemes = entry->scope_data["schemes"];
    bool allowed = parsed.ok() && std::any_of(schemes.begin(), schemes.end(), [&](const webshell::json& s) {
                     return s.is_string() && s.get<std::string>() == parsed->scheme();
                   });
    if (!allowed) return webshell::Error("refusing to open `" + url + "`: this page may open only http, https, mailto and tel links");
  }
  return webshell::ok();
}

}  // namespace

Status open_url(const webshell::AppHandle& app, std::string url) {
  return app.state<webshell::facilities::Opener>("the process and opener facility (shell)").open_detached(url);
}

Status notify_native(const webshell::AppHandle& app, std::string title, std::string body) {
  return app.state<webshell::facilities::Notifier>("the notification facility (notification)").show(title, body);
}

bool dispatch_command(Invocation& inv) {
  const std::string& command = inv.command();
  std::vector<std::string> args;
  if (command == "open_url") {
    if (!extract(inv, {"url"}, args)) return true;
    auto scope = check_open_scope(inv, args[0]);
    // Either the opener's status or the scope refusal goes back to the page; the opener is never
    // called after a refusal.
    inv.reply(scope.ok() ? open_url(inv.app(), std::move(args[0])) : scope);
    return true;
  }
  if (command == "notify_native") {
    if (!extract(inv, {"title", "body"}, args)) return true;
    inv.reply(notify_native(inv.app(), std::move(args[0]), std::move(args[1])));
    return true;
  }
  // An unknown name gets no reply here, so the shell can answer it.
  return false;
}

}  // namespace tamlo
