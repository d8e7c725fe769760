// Global shortcuts: what is registered, in which order, and what each key event sends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shortcuts.hpp"
#include "support/surfaces.hpp"

namespace tamlo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using webshell::KeyState;

// Pairs each registered key's display string with its physical key code. The test expects the
// hot-key map to yield them in registration order: N, then K, then comma.
TEST(Shortcuts, SuperNKCommaRegisteredInOrderByPhysicalKey) {
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    std::vector<std::string> keys;
    for (const auto& [id, key] : app.state->hot_keys) keys.push_back(key.keys.display() + " " + key.keys.code);
    EXPECT_THAT(keys, ElementsAre("Super+N KeyN", "Super+K KeyK", "Super+, Comma"));
  });
}

// Each case fires one hot key's callback while main is hidden. A press sends exactly one menu word
// and a release sends none. Neither asks the platform for anything, so a shortcut never shows the
// window.
TEST(Shortcuts, PressesSendTheirWordReleasesNothingWindowUntouched) {
  struct Case {
    const char* code;
    KeyState state;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"KeyN", KeyState::Pressed, {"new_search"}},   {"KeyK", KeyState::Pressed, {"command_palette"}},
      {"Comma", KeyState::Pressed, {"settings"}},    {"KeyN", KeyState::Released, {}},
      {"KeyK", KeyState::Released, {}},              {"Comma", KeyState::Released, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.code) + (c.state == KeyState::Pressed ? " pressed" : " released"));
    testing::RunningApp app;
    app.run([&](webshell::Shell& shell) {
      auto words = testing::record_menu_events(shell);
      app.state->find("main")->visible = false;
      // Recording the log length here lets requests_since check only what the callback requested.
      size_t from = app.state->log.size();
      for (auto& [id, key] : app.state->hot_keys) {
        if (key.keys.code == c.code) key.callback(c.state);
      }
      EXPECT_EQ(*words, c.words);
      EXPECT_THAT(testing::requests_since(*app.state, from), IsEmpty());  // not brought forward
    });
  }
}

// handle_shortcut matches on the key code, not the display string. Cmd+J (KeyJ) is ignored, while
// Cmd+N sends new_search because its code is KeyN.
TEST(Shortcuts, HandlerIgnoresOtherKeys) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    auto words = testing::record_menu_events(shell);
    webshell::AppHandle handle = shell.handle();
    handle_shortcut(handle, {"Cmd+J", "KeyJ", webshell::facilities::ShortcutState::Pressed});
    handle_shortcut(handle, {"Cmd+N", "KeyN", webshell::facilities::ShortcutState::Pressed});
    EXPECT_THAT(*words, ElementsAre("new_search"));
  });
}

// Super+K is refused, so registration stops there. Super+N, which was already registered, is
// unregistered, Super+, is never tried, and no hot key remains.
TEST(GlobalShortcuts, TheFirstRefusalStopsAndReleasesTheEarlierOnes) {
  testing::RunningApp app;
  app.state->taken_hot_keys.insert("Super+K");
  auto context = create_context();
  webshell::Result<int> result = 0;
  // The fixture's run would throw on a failed launch, so this test calls run_shell directly with a
  // loop body that does nothing.
  app.state->while_running = [](webshell::PlatformDelegate&) {};
  result = webshell::run_shell(make_builder(), std::move(context),
                               std::make_unique<webshell::testing::FakePlatform>(app.state), {});
  ASSERT_FALSE(result.ok());
  EXPECT_THAT(app.state->log, ::testing::IsSupersetOf({"register_hot_key Super+N", "register_hot_key Super+K",
                                                       "unregister_hot_key Super+N"}));
  EXPECT_THAT(app.state->log, ::testing::Not(::testing::Contains("register_hot_key Super+,")));
  EXPECT_THAT(app.state->hot_keys, IsEmpty());
}

}  // namespace
}  // namespace tamlo
