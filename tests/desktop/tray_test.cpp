// The tray entry: what build_tray asks the platform for, the tray menu handler and the icon handler.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/surfaces.hpp"
#include "tray.hpp"

namespace tamlo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using webshell::MouseButton;
using webshell::MouseButtonState;
using webshell::TrayEvent;

TEST(BuildTray, OneEntryWithItsMenuTooltipAndImage) {
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    // Only the application's entry: no second, empty one made from the configuration.
    ASSERT_EQ(app.state->trays.size(), 1u);
    const auto& request = app.state->trays[0].request;
    EXPECT_EQ(request.id, "tamlo-tray");
    EXPECT_EQ(request.tooltip, "Tamlo");
    EXPECT_FALSE(request.icon_as_template);
    EXPECT_EQ(request.icon.width, 32u);
    EXPECT_EQ(request.icon.height, 32u);
    // 32 by 32 pixels at four bytes per pixel gives 4096 bytes of RGBA.
    EXPECT_EQ(request.icon.rgba.size(), 4096u);
    std::vector<std::string> rows;
    for (const auto& item : request.menu) {
      if (item.kind == webshell::MenuItem::Kind::Separator) {
        rows.push_back("-");
      } else {
        // Flattens each item to id|label, adding |off when it is disabled and |accel when it has
        // an accelerator. The expected rows therefore say that only Recent Deals is disabled and
        // that no item has an accelerator.
        rows.push_back(item.id + "|" + item.label + (item.enabled ? "" : "|off") + (item.accelerator ? "|accel" : ""));
      }
    }
    EXPECT_THAT(rows, ElementsAre("tray_open|Open Tamlo", "tray_new_search|New Search",
                                  "tray_recent_deals|Recent Deals|off", "-", "tray_quit|Quit"));
  });
}

struct Outcome {
  std::vector<std::string> requests;
  std::vector<std::string> words;
  std::optional<int> exit_code;
};

// Runs the app, sets main's visibility, activates one tray menu id, and captures the platform
// requests and menu words that follow. The exit code is read after run returns, because tray_quit
// ends the loop.
Outcome choose(const std::string& id, bool main_visible = true) {
  testing::RunningApp app;
  Outcome out;
  app.run([&](webshell::Shell& shell) {
    auto words = testing::record_menu_events(shell);
    app.state->find("main")->visible = main_visible;
    size_t from = app.state->log.size();
    app.state->trays.at(0).activate(id);
    out.requests = testing::requests_since(*app.state, from);
    out.words = *words;
  });
  out.exit_code = app.state->exit_code;
  return out;
}

// Ids match exactly and case-sensitively, so TRAY_OPEN, an unknown id and the empty id do nothing.
// The disabled tray_recent_deals also does nothing when activated directly. Main is hidden in
// every case, so bringing it forward shows up in the log.
TEST(TrayMenuHandler, EachIdsAction) {
  struct Case {
    const char* id;
    std::vector<std::string> requests;
    std::vector<std::string> words;
    std::optional<int> exit_code;
  };
  // Bringing main forward is these three requests, in this order.
  const std::vector<std::string> focus{"show main", "unminimize main", "focus main"};
  const Case cases[] = {
      {"tray_open", focus, {}, std::nullopt},
      {"tray_new_search", focus, {"new_search"}, std::nullopt},
      {"tray_quit", {"exit 0"}, {}, 0},
      {"tray_recent_deals", {}, {}, std::nullopt},
      {"tray_unknown", {}, {}, std::nullopt},
      {"TRAY_OPEN", {}, {}, std::nullopt},
      {"", {}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto out = choose(c.id, false);
    EXPECT_EQ(out.requests, c.requests);
    EXPECT_EQ(out.words, c.words);
    EXPECT_EQ(out.exit_code, c.exit_code);
  }
}

TEST(TrayMenuHandler, BothHandlersSeeBothMenus) {
  // The application-wide list: a menu-bar id chosen in the tray reaches the menu handler, and a
  // tray id chosen in the menu bar reaches the tray handler.
  EXPECT_THAT(choose("new_search").words, ElementsAre("new_search"));
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    // The menu bar is activated with a tray id, and the tray handler's quit ends the loop with
    // exit code 0.
    app.state->menu_bars.begin()->second.activate("tray_quit");
  });
  EXPECT_EQ(app.state->exit_code, 0);
}

// With main closed and another window open, new_search still emits its menu word but requests
// nothing. It does not turn to the other window.
TEST(TrayMenuHandler, NewSearchWithoutMainWindowStillSends) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    auto words = testing::record_menu_events(shell);
    webshell::WindowConfig other;
    other.label = "other";
    ASSERT_TRUE(shell.create_window(other).ok());
    (void)webshell::testing::FakePlatform(app.state).close(*app.state->id_of("main"));
    size_t from = app.state->log.size();
    app.state->trays.at(0).activate("tray_new_search");
    EXPECT_THAT(testing::requests_since(*app.state, from), IsEmpty());
    EXPECT_THAT(*words, ElementsAre("new_search"));
  });
}

// Only a Click whose left button goes up toggles. It reads is_visible first, hides a visible main
// and brings a hidden one forward. If the read fails, main is treated as hidden. Every other kind,
// button or state requests nothing, not even the read.
TEST(TrayIconHandler, OnlyALeftClickReleaseToggles) {
  struct Case {
    const char* name;
    TrayEvent event;
    bool visible;
    bool visibility_unreadable;
    std::vector<std::string> requests;
  };
  const std::vector<std::string> bring{"is_visible main", "show main", "unminimize main", "focus main"};
  auto click = [](MouseButton b, MouseButtonState s) { return TrayEvent{TrayEvent::Kind::Click, b, s}; };
  const Case cases[] = {
      {"left release, visible: hide", click(MouseButton::Left, MouseButtonState::Up), true, false,
       {"is_visible main", "hide main"}},
      {"left release, hidden: bring forward", click(MouseButton::Left, MouseButtonState::Up), false, false, bring},
      {"left release, unreadable: bring forward", click(MouseButton::Left, MouseButtonState::Up), true, true, bring},
      {"left press", click(MouseButton::Left, MouseButtonState::Down), true, false, {}},
      {"right release", click(MouseButton::Right, MouseButtonState::Up), true, false, {}},
      {"middle release", click(MouseButton::Middle, MouseButtonState::Up), false, false, {}},
      {"double click", TrayEvent{TrayEvent::Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, true, false, {}},
      {"enter", TrayEvent{TrayEvent::Kind::Enter}, true, false, {}},
      {"move", TrayEvent{TrayEvent::Kind::Move}, true, false, {}},
      {"leave", TrayEvent{TrayEvent::Kind::Leave}, false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::RunningApp app;
    app.run([&](webshell::Shell&) {
      app.state->find("main")->visible = c.visible;
      // The failing read is still logged, which is why each case that brings main forward begins
      // with is_visible.
      if (c.visibility_unreadable) app.state->failing_reads.insert("is_visible");
      size_t from = app.state->log.size();
      app.state->trays.at(0).on_event(c.event);
      EXPECT_EQ(testing::requests_since(*app.state, from), c.requests);
    });
  }
}

// Each toggle reads the fake's current visibility. The first click hides main, and the second
// shows and focuses it.
TEST(TrayIconHandler, TwoLeftClicksHideThenShow) {
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    TrayEvent click{TrayEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up};
    app.state->trays.at(0).on_event(click);
    EXPECT_FALSE(app.state->find("main")->visible);
    app.state->trays.at(0).on_event(click);
    EXPECT_TRUE(app.state->find("main")->visible);
    EXPECT_TRUE(app.state->find("main")->focused);
  });
}

}  // namespace
}  // namespace tamlo
