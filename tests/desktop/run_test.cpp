// Start-up: the builder's assembly, the compiled-in context, the launch sequence on the fake
// platform, and the launch-failure table (each failing path runs in a child process).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context.hpp"
#include "core/acl.hpp"
#include "core/shell.hpp"
#include "run.hpp"
#include "setup.hpp"
#include "webshell/facilities.hpp"
#include "support/fake_platform.hpp"

namespace {

using webshell::testing::FakePlatform;
using ::testing::ElementsAre;

TEST(Startup, RegistersFacilitiesInOrderThenHookThenDispatcher) {
  auto builder = tamlo::make_builder();
  // The facilities are registered in this exact order; the assembly log then shows the setup hook
  // and finally the command handler.
  EXPECT_THAT(builder.facility_names(),
              ElementsAre("shell", "dialog", "notification", "updater", "deep-link", "global-shortcut"));
  EXPECT_THAT(builder.assembly_log(),
              ElementsAre("facility:shell", "facility:dialog", "facility:notification", "facility:updater",
                          "facility:deep-link", "facility:global-shortcut", "setup", "invoke_handler"));
}

TEST(Context, HoldsTheConfiguredValues) {
  const auto context = tamlo::create_context();
  const auto& config = context.config;
  EXPECT_EQ(config.product_name, "Tamlo");
  EXPECT_EQ(config.version, "0.1.0");
  EXPECT_EQ(config.identifier, "com.tamlo.app");
  ASSERT_EQ(config.windows.size(), 1u);
  const auto& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  // The main window loads the /app page under web_origin(), the same origin that commands treat as
  // remote.
  EXPECT_EQ(main.url, tamlo::web_origin() + "/app");
  EXPECT_EQ(main.title, "Tamlo");
  EXPECT_EQ(main.size, (webshell::Size{1400, 900}));
  ASSERT_TRUE(main.min_size);
  EXPECT_EQ(*main.min_size, (webshell::Size{1024, 720}));
  EXPECT_TRUE(main.center);
  // window_effects is JSON, and its "effects" list holds one entry.
  EXPECT_EQ(main.window_effects["effects"], webshell::json::array({"underWindowBackground"}));
  EXPECT_FALSE(config.security.disable_csp_modification);
  EXPECT_FALSE(config.security.freeze_prototype);
  EXPECT_FALSE(config.security.global_script_object);
  ASSERT_TRUE(config.tray_icon);
  EXPECT_EQ(config.tray_icon->id, "main");
  EXPECT_TRUE(config.tray_icon->icon_as_template);
  // The deep-link facility registers the single scheme "tamlo", which matches the URLs the
  // deep-link tests use.
  EXPECT_EQ(config.facility_settings.at("deep-link")["desktop"]["schemes"], webshell::json::array({"tamlo"}));
  // The endpoint keeps its placeholders as text: the update check fills them in each time.
  EXPECT_EQ(config.facility_settings.at("updater")["endpoints"][0].get<std::string>(),
            tamlo::web_origin() + "/api/updates/{{target}}/{{current_version}}");
  EXPECT_EQ(context.default_icon.width, 32u);
  EXPECT_EQ(context.default_icon.height, 32u);
  // 32 × 32 pixels at four bytes each is 32 * 32 * 4 = 4096 bytes of RGBA.
  EXPECT_EQ(context.default_icon.rgba.size(), 4096u);
  ASSERT_TRUE(context.grant);
  // Counts the grant entries that apply to local pages in exactly the main window. 128 are
  // expected, with an empty deny list and no app manifest.
  size_t local_main = 0;
  for (const auto& e : context.grant->allow) {
    if (e.origin == webshell::GrantEntry::Origin::Local && e.windows == std::vector<std::string>{"main"}) ++local_main;
  }
  EXPECT_EQ(local_main, 128u);
  EXPECT_TRUE(context.grant->deny.empty());
  EXPECT_FALSE(context.grant->app_manifest);
}

TEST(Context, IconIsTheOpaqueMarkNotAnEmptyImage) {
  const auto context = tamlo::create_context();
  // The centre pixel lies on the mark's stem: white and opaque.
  const auto* px = &context.default_icon.rgba[(16 * 32 + 16) * 4];
  EXPECT_EQ(px[3], 255);
  EXPECT_GT(px[0] + px[1] + px[2], 600);
}

// Runs the application on a fake platform; returns the platform's record.
struct Launch {
  // The state is shared, so the test can read windows and the log after run_shell has taken
  // ownership of the platform.
  std::shared_ptr<FakePlatform::State> state = std::make_shared<FakePlatform::State>();
  webshell::Result<int> run(webshell::Builder builder, webshell::Context context) {
    // The last argument is the list of launch URLs, empty here.
    return webshell::run_shell(std::move(builder), std::move(context), std::make_unique<FakePlatform>(state), {});
  }
};

TEST(Launch, CreatesTheConfiguredWindowBeforeTheHookAndNoSecondOne) {
  Launch launch;
  auto builder = tamlo::make_builder();
  std::vector<std::string> seen_by_hook;
  // The wrapper records the windows present when the hook starts, then calls the real hook. This
  // shows the configured window exists first and the hook adds no second one.
  auto real_hook = builder.setup_hook();
  builder.setup([&](webshell::AppHandle& app) {
    for (const auto& w : app.windows()) seen_by_hook.push_back(w.label());
    return real_hook(app);
  });
  auto code = launch.run(std::move(builder), tamlo::create_context());
  ASSERT_TRUE(code.ok()) << code.error().message;
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(seen_by_hook, ElementsAre("main"));
  EXPECT_EQ(launch.state->windows.size(), 1u);
  const auto* main = launch.state->find("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->config.url, tamlo::web_origin() + "/app");
}

TEST(Launch, HookRunsOnceAndBeforeAnyOtherEvent) {
  Launch launch;
  std::vector<std::string> order;
  auto builder = tamlo::make_builder();
  // This hook replaces the real one entirely and only logs its own run and each deep-link event.
  builder.setup([&](webshell::AppHandle& app) {
    order.push_back("hook");
    // Each delivery arrives as one JSON array text of URLs.
    app.listen(webshell::facilities::kDeepLinkUrlEvent, [&](const std::string& urls) { order.push_back(urls); });
    return webshell::ok();
  });
  // while_running runs inside the platform loop, after start-up has finished.
  launch.state->while_running = [&](webshell::PlatformDelegate& d) {
    d.on_launch({});  // a second launch signal must not run the hook again
    d.on_remote_launch({"tamlo://open/x"});
  };
  auto state = launch.state;
  // The launch URL given here is delivered after the hook and before the later remote launch, as
  // the expected order shows.
  auto code = webshell::run_shell(std::move(builder), tamlo::create_context(), std::make_unique<FakePlatform>(state),
                                  {"tamlo://open/first"});
  ASSERT_TRUE(code.ok());
  EXPECT_THAT(order, ElementsAre("hook", R"(["tamlo://open/first"])", R"(["tamlo://open/x"])"));
}

TEST(SetupWindowStep, CreatesMainOnlyWhenMissingAndIgnoresFailure) {
  struct Case {
    const char* name;
    bool configured_window;
    bool creation_fails;
    size_t windows_after;
  };
  // The cases cover a configured window, a missing one that the hook must create, and a missing
  // one whose creation fails. In the last case the launch must still succeed and end with no
  // window.
  for (const Case& c : {Case{"configured window present", true, false, 1},
                        Case{"no window: hook creates it", false, false, 1},
                        Case{"no window, creation fails: hook still succeeds", false, true, 0}}) {
    SCOPED_TRACE(c.name);
    Launch launch;
    auto context = tamlo::create_context();
    if (!c.configured_window) context.config.windows.clear();
    if (c.creation_fails) launch.state->failing.insert("create_window");
    auto code = launch.run(tamlo::make_builder(), std::move(context));
    ASSERT_TRUE(code.ok()) << code.error().message;
    EXPECT_EQ(launch.state->windows.size(), c.windows_after);
    // The fields are checked only when the hook made the window, to show it uses the same values
    // as the configured one.
    if (c.windows_after == 1 && !c.configured_window) {
      const auto& w = launch.state->find("main")->config;
      EXPECT_EQ(w.title, "Tamlo");
      EXPECT_EQ(w.url, tamlo::web_origin() + "/app");
      EXPECT_EQ(w.size, (webshell::Size{1400, 900}));
      EXPECT_EQ(*w.min_size, (webshell::Size{1024, 720}));
    }
  }
}

TEST(Launch, ClosingTheLastWindowEndsWithZero) {
  Launch launch;
  launch.state->while_running = [&](webshell::PlatformDelegate&) {
    ASSERT_TRUE(launch.state->id_of("main"));
    (void)FakePlatform(launch.state).close(*launch.state->id_of("main"));
  };
  auto code = launch.run(tamlo::make_builder(), tamlo::create_context());
  ASSERT_TRUE(code.ok());
  EXPECT_EQ(*code, 0);
  EXPECT_THAT(launch.state->log, ::testing::Contains("exit 0"));
}

// ---- the failure table: the process must end, so each case runs in a child --------------------

tamlo::RunOptions fake_options(std::shared_ptr<FakePlatform::State> state,
                               std::function<void(webshell::Builder&, webshell::Context&)> tweak = {}) {
  // create_context starts as the real one. run_shell applies the optional tweak to the builder and
  // context, then runs on a FakePlatform that shares the caller's state.
  return tamlo::RunOptions{
      .create_context = tamlo::create_context,
      .run_shell =
          [state, tweak](webshell::Builder builder, webshell::Context context) {
            if (tweak) tweak(builder, context);
            return webshell::run_shell(std::move(builder), std::move(context), std::make_unique<FakePlatform>(state),
                                       {});
          },
  };
}

using LaunchFailureDeathTest = ::testing::Test;

TEST(LaunchFailureDeathTest, ContextThreadCannotStart) {
  auto options = fake_options(std::make_shared<FakePlatform::State>());
  options.context_stack_bytes = size_t{1} << 46;  // no address space for such a stack
  // EXPECT_EXIT runs run_with in a child process and matches its stderr against the pattern. These
  // failure paths all expect exit code 101.
  EXPECT_EXIT(tamlo::run_with(options), ::testing::ExitedWithCode(101),
              "^unable to create thread with 8MiB stack: [^\n]+\n$");
}

TEST(LaunchFailureDeathTest, ContextCreationFailsWithOneLine) {
  auto state = std::make_shared<FakePlatform::State>();
  auto options = fake_options(state);
  // A throw during context creation is reported as one line: a fixed prefix followed by the thrown
  // message.
  options.create_context = []() -> webshell::Context { throw std::runtime_error("invalid window URL `x`"); };
  EXPECT_EXIT(tamlo::run_with(options), ::testing::ExitedWithCode(101),
              "^the generated application context failed during creation: invalid window URL `x`\n$");
}

TEST(LaunchFailureDeathTest, NoDisplay) {
  auto state = std::make_shared<FakePlatform::State>();
  // Failing "init" makes the platform refuse to start. The text after "cannot open display: " may
  // be empty.
  state->failing.insert("init");
  EXPECT_EXIT(tamlo::run_with(fake_options(state)), ::testing::ExitedWithCode(101),
              "^error while running the application: cannot open display: [^\n]*\n$");
}

TEST(LaunchFailureDeathTest, InvalidFacilitySettings) {
  auto options = fake_options(std::make_shared<FakePlatform::State>(), [](auto&, webshell::Context& context) {
    // A plain http endpoint is refused when the updater facility initializes, which ends the
    // launch.
    context.config.facility_settings["updater"]["endpoints"] = {"http://updates.example.com/x"};
  });
  EXPECT_EXIT(tamlo::run_with(options), ::testing::ExitedWithCode(101),
              "^error while running the application: failed to initialize facility `updater`: The configured "
              "updater endpoint must use a secure protocol like `https`\\.\n$");
}

TEST(LaunchFailureDeathTest, SetupHookFailsAfterTheConfiguredWindowExists) {
  auto state = std::make_shared<FakePlatform::State>();
  auto options = fake_options(state, [state](webshell::Builder& builder, auto&) {
    builder.setup([state](webshell::AppHandle&) -> webshell::Status {
      // The hook fails either way, but with different texts, so the expected message proves main
      // already existed when the hook ran.
      if (!state->find("main")) return webshell::Error("main window missing before the hook");
      return webshell::Error("the hot key is taken");
    });
  });
  EXPECT_EXIT(tamlo::run_with(options), ::testing::ExitedWithCode(101),
              "^Failed to setup app: error encountered during setup hook: the hot key is taken\n$");
}

TEST(LaunchFailureDeathTest, NormalEndExitsWithTheRequestedCode) {
  auto state = std::make_shared<FakePlatform::State>();
  // Requesting exit 0 inside the loop makes the child exit with code 0 and write nothing to
  // stderr.
  state->while_running = [state](webshell::PlatformDelegate&) { FakePlatform(state).request_exit(0); };
  EXPECT_EXIT(tamlo::run_with(fake_options(state)), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
