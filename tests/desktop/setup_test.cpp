// The setup hook's steps: their order, and what a failing step leaves undone.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context.hpp"
#include "core/shell.hpp"
#include "run.hpp"
#include "support/fake_platform.hpp"

namespace tamlo {
namespace {

using webshell::testing::FakePlatform;

// The native-surface requests of the log, in order.
std::vector<std::string> surface_steps(const std::vector<std::string>& log) {
  // Checks each log line against the five request prefixes and keeps the matches in log order.
  // Reads and calls such as is_visible, show or focus are dropped, so the expected lists below
  // name only window creation, hot-key registration, menu-bar, tray and exit requests.
  std::vector<std::string> out;
  for (const auto& line : log) {
    for (const char* prefix : {"register_hot_key", "set_menu_bar", "create_tray", "create_window", "exit"}) {
      if (line.starts_with(prefix)) out.push_back(line);
    }
  }
  return out;
}

// Launches the application once, in its constructor, on a fresh fake platform. It keeps the shared
// platform state and the launch result so the test can inspect them afterwards.
struct HookRun {
  std::shared_ptr<FakePlatform::State> state = std::make_shared<FakePlatform::State>();
  webshell::Result<int> result = 0;

  explicit HookRun(bool configured_window = true) {
    auto context = create_context();
    // Clearing the configured windows leaves the shell no window to create before the hook runs,
    // so main is made by the hook itself, as the second test expects.
    if (!configured_window) context.config.windows.clear();
    // While the loop runs, the fake platform hands the shell a link as if from a second launch.
    // The first test then looks for the resulting focus of main in the log.
    state->while_running = [this](webshell::PlatformDelegate& d) { d.on_remote_launch({"tamlo://open/x"}); };
    // The platform shares `state` with this object, so everything it records stays readable after
    // run_shell returns.
    result = webshell::run_shell(make_builder(), std::move(context), std::make_unique<FakePlatform>(state), {});
  }
};

// With a configured window the shell creates main before the hook runs. The expected order is
// therefore create_window, then the three hot keys, the menu bar on main, and the tray.
TEST(SetupHook, StepsInOrder) {
  HookRun run;
  ASSERT_TRUE(run.result.ok()) << run.result.error().message;
  EXPECT_THAT(surface_steps(run.state->log),
              ::testing::ElementsAre("create_window main", "register_hot_key Super+N", "register_hot_key Super+K",
                                     "register_hot_key Super+,", "set_menu_bar main", "create_tray tamlo-tray"));
  // The deep-link step listened: a URL handed over while running brings the window forward.
  EXPECT_THAT(run.state->log, ::testing::Contains("focus main"));
}

// Without a configured window, main appears only after the tray. set_menu_bar still follows it, so
// the menu bar lands on a window the hook created late.
TEST(SetupHook, AMainWindowCreatedByTheHookGetsTheMenuBar) {
  HookRun run(false);
  ASSERT_TRUE(run.result.ok());
  EXPECT_THAT(surface_steps(run.state->log),
              ::testing::ElementsAre("register_hot_key Super+N", "register_hot_key Super+K", "register_hot_key Super+,",
                                     "create_tray tamlo-tray", "create_window main", "set_menu_bar main"));
}

// Each case makes one platform request fail. It expects the launch error with the setup-hook
// prefix, and a log that runs up to the failing request and ends with exit 101.
TEST(SetupHook, AFailingStepEndsTheLaunchAndLeavesLaterStepsUndone) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform::State&)> arrange;
    std::string message;
    std::vector<std::string> steps;
  };
  const std::string prefix = "Failed to setup app: error encountered during setup hook: ";
  // In the first case the refused Super+N attempt is still logged, while Super+K and Super+, never
  // are. In the other cases the failing request is the last one before exit 101.
  const Case cases[] = {
      {"shortcut taken", [](FakePlatform::State& s) { s.taken_hot_keys.insert("Super+N"); },
       prefix + "the global shortcut Super+N is already taken by another application",
       {"create_window main", "register_hot_key Super+N", "exit 101"}},
      {"menu cannot be installed", [](FakePlatform::State& s) { s.failing.insert("set_menu_bar"); },
       prefix + "set_menu_bar failed",
       {"create_window main", "register_hot_key Super+N", "register_hot_key Super+K", "register_hot_key Super+,",
        "set_menu_bar main", "exit 101"}},
      {"tray cannot be created", [](FakePlatform::State& s) { s.failing.insert("create_tray"); },
       prefix + "create_tray failed",
       {"create_window main", "register_hot_key Super+N", "register_hot_key Super+K", "register_hot_key Super+,",
        "set_menu_bar main", "create_tray tamlo-tray", "exit 101"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case keeps one case's failing request from carrying over into the
    // next.
    auto state = std::make_shared<FakePlatform::State>();
    c.arrange(*state);
    auto result = webshell::run_shell(make_builder(), create_context(), std::make_unique<FakePlatform>(state), {});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message, c.message);
    EXPECT_EQ(surface_steps(state->log), c.steps);
  }
}

// Unlike the other steps, a failed create_window in the hook does not end the launch. The result
// is ok, all three hot keys and the single tray stay registered, and no window exists.
TEST(SetupHook, AFailedWindowCreationStillLeavesEverythingElseInPlace) {
  auto state = std::make_shared<FakePlatform::State>();
  state->failing.insert("create_window");
  auto context = create_context();
  context.config.windows.clear();
  auto result = webshell::run_shell(make_builder(), std::move(context), std::make_unique<FakePlatform>(state), {});
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(state->hot_keys.size(), 3u);
  EXPECT_EQ(state->trays.size(), 1u);
  EXPECT_TRUE(state->windows.empty());
}

}  // namespace
}  // namespace tamlo
