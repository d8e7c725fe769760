#pragma once
// Runs the real application logic (builder, context, setup hook) on the fake platform and gives a
// test the running shell.

#include <functional>

#include "context.hpp"
#include "core/shell.hpp"
#include "run.hpp"
#include "support/fake_platform.hpp"

namespace tamlo::testing {

struct RunningApp {
  std::shared_ptr<webshell::testing::FakePlatform::State> state =
      std::make_shared<webshell::testing::FakePlatform::State>();

  // Runs the application; `body` runs while the loop runs, with the shell.
  void run(const std::function<void(webshell::Shell&)>& body, webshell::Context context = create_context()) {
    state->while_running = [&](webshell::PlatformDelegate& d) { body(dynamic_cast<webshell::Shell&>(d)); };
    auto code = webshell::run_shell(make_builder(), std::move(context),
                                    std::make_unique<webshell::testing::FakePlatform>(state), {});
    if (!code.ok()) throw std::runtime_error(code.error().message);
  }
};

// Calls `command` as a page in window `window` at `page` would, and returns (ok, value).
inline std::pair<bool, webshell::json> call(webshell::Shell& shell, const std::string& command, webshell::Payload payload,
                                            const std::string& page = "webshell://localhost/index.html",
                                            const std::string& window = "main") {
  std::pair<bool, webshell::json> reply{false, "no reply"};
  webshell::Caller caller{window, window, page, 1};
  webshell::Invocation inv(command, std::move(payload), caller, &shell,
                           [&](bool ok, webshell::json value) { reply = {ok, std::move(value)}; });
  shell.dispatch(inv);
  return reply;
}

inline webshell::Payload json_payload(webshell::json value) {
  webshell::Payload p;
  p.value = std::move(value);
  return p;
}

}  // namespace tamlo::testing
