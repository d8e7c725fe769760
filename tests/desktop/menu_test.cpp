// The application menu: build_menu as data, and the handler's table on the fake platform.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "context.hpp"
#include "menu.hpp"
#include "support/surfaces.hpp"

namespace tamlo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using webshell::MenuItem;
using webshell::PredefinedItem;
using Kind = MenuItem::Kind;

// One row per item: "id|label|accelerator" for own items, "-" for separators, "[Name]" for
// predefined items with their label when the application gives one.
std::vector<std::string> rows(const MenuItem& submenu) {
  // Indexed by the numeric value of item.predefined, so this order must follow that enumeration's
  // order.
  static const char* names[] = {"About", "Quit", "Cut", "Copy", "Paste", "SelectAll", "Minimize", "Maximize",
                                "CloseWindow"};
  std::vector<std::string> out;
  for (const auto& item : submenu.children) {
    switch (item.kind) {
      case Kind::Separator: out.push_back("-"); break;
      case Kind::Predefined:
        // A label is appended only when the application sets one, e.g. "[About] About Tamlo" but
        // plain "[Cut]".
        out.push_back(std::string("[") + names[static_cast<int>(item.predefined)] + "]" +
                      (item.label.empty() ? "" : " " + item.label));
        break;
      case Kind::Normal:
        // The accelerator slot is always written, even when empty, e.g. "privacy|Privacy|". "|off"
        // is added only for a disabled item.
        out.push_back(item.id + "|" + item.label + "|" + item.accelerator.value_or("") + (item.enabled ? "" : "|off"));
        break;
      case Kind::Submenu: out.push_back("submenu " + item.label); break;
    }
  }
  return out;
}

TEST(BuildMenu, SixMenusInOrderWithTheirItems) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    auto menu = build_menu(shell.handle());
    ASSERT_TRUE(menu.ok()) << menu.error().message;
    const auto& m = menu->submenus;
    // m holds the menu bar's top-level submenus; each one must be enabled.
    ASSERT_EQ(m.size(), 6u);
    std::vector<std::string> titles;
    for (const auto& s : m) {
      titles.push_back(s.label);
      EXPECT_TRUE(s.enabled);
    }
    EXPECT_THAT(titles, ElementsAre("Tamlo", "File", "Edit", "View", "Window", "Help"));
    EXPECT_THAT(rows(m[0]), ElementsAre("[About] About Tamlo", "-", "settings|Settings|CmdOrCtrl+,", "-",
                                        "[Quit] Quit Tamlo"));
    EXPECT_THAT(rows(m[1]), ElementsAre("new_search|New Search|CmdOrCtrl+N"));
    EXPECT_THAT(rows(m[2]), ElementsAre("[Cut]", "[Copy]", "[Paste]", "[SelectAll]"));
    EXPECT_THAT(rows(m[3]), ElementsAre("reload|Reload|CmdOrCtrl+R", "-", "fullscreen|Toggle Fullscreen|Ctrl+Cmd+F"));
    // The test build's origin is http://127.0.0.1:47800: its host has no letter to capitalise.
    EXPECT_THAT(rows(m[4]), ElementsAre("[Minimize]", "[Maximize]", "-", "[CloseWindow]", "-", "tamlo_web|127.0.0.1|"));
    EXPECT_THAT(rows(m[5]), ElementsAre("about_help|About Tamlo|", "visit_web|Visit 127.0.0.1|", "-", "privacy|Privacy|",
                                        "terms|Terms|"));
    // Predefined items keep the shell's own key equivalents.
    EXPECT_EQ(m[0].children[4].accelerator, "CmdOrCtrl+Q");
    EXPECT_EQ(m[2].children[0].accelerator, "CmdOrCtrl+X");
  });
}

// The product domain is the host of web_origin(), here a bare IP address.
TEST(BuildMenu, ProductDomainIsTheOriginsHost) { EXPECT_EQ(product_domain(), "127.0.0.1"); }

TEST(MenuModel, RefusesDuplicateIdsAndBadAccelerators) {
  auto a = MenuItem::create("same", "A");
  auto b = MenuItem::create("same", "B");
  // Both create calls succeed, so a duplicate id is found only when Menu::create assembles the
  // whole bar.
  auto sub = MenuItem::submenu("S", {*a, *b});
  auto menu = webshell::Menu::create({*sub});
  ASSERT_FALSE(menu.ok());
  EXPECT_EQ(menu.error().message, "the menu id `same` is used twice");
  auto bad = MenuItem::create("x", "X", "Ctrl+Nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "menu item `x`: invalid accelerator `Ctrl+Nope`: unknown key `Nope`");
  // A menu bar accepts only submenus at its top level.
  EXPECT_FALSE(webshell::Menu::create({*a}).ok());  // a bare item in a menu bar
}

// words are the menu events the page side received, requests are the platform requests logged
// after the click, and opened is what the opener recorder saw launched.
struct Effects {
  std::vector<std::string> words;
  std::vector<std::string> requests;
  std::vector<std::string> opened;
};

// Activates `id` through the installed menu bar (as a click would) and collects what followed.
Effects activate(const std::string& id, const std::function<void(testing::RunningApp&)>& prepare = {},
                 size_t expected_opens = 0) {
  testing::RunningApp app;
  testing::OpenerRecorder opener;
  // The recorder's program stands in as the opener, so each URL to open is captured rather than
  // launched.
  app.state->opener = opener.program();
  if (prepare) prepare(app);
  Effects effects;
  app.run([&](webshell::Shell& shell) {
    auto words = testing::record_menu_events(shell);
    ASSERT_FALSE(app.state->menu_bars.empty());
    // The log size is taken first, so requests_since returns only entries the activation added.
    size_t from = app.state->log.size();
    app.state->menu_bars.begin()->second.activate(id);
    effects.requests = testing::requests_since(*app.state, from);
    effects.words = *words;
  });
  // wait_for is called after run returns, and it waits for the given number of opens. Callers
  // expecting nothing pass 0.
  effects.opened = opener.wait_for(expected_opens);
  return effects;
}

TEST(MenuHandler, EachIdsAction) {
  const std::string origin = web_origin();
  struct Case {
    const char* id;
    std::vector<std::string> words;
    std::vector<std::string> requests;
    std::vector<std::string> opened;
  };
  // new_search and settings only forward their id to the page, and reload evaluates a script in
  // main. fullscreen reads the state, then sets it. The four web ids open addresses under
  // web_origin(). Empty, unknown and differently cased ids do nothing.
  const Case cases[] = {
      {"new_search", {"new_search"}, {}, {}},
      {"settings", {"settings"}, {}, {}},
      {"reload", {}, {"eval main"}, {}},
      {"fullscreen", {}, {"is_fullscreen main", "fullscreen on main"}, {}},
      {"privacy", {}, {}, {origin + "/privacy"}},
      {"terms", {}, {}, {origin + "/terms"}},
      {"tamlo_web", {}, {}, {origin}},
      {"visit_web", {}, {}, {origin}},
      {"about_help", {}, {}, {origin}},
      {"", {}, {}, {}},
      {"unknown", {}, {}, {}},
      {"NEW_SEARCH", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto e = activate(c.id, {}, c.opened.size());
    EXPECT_EQ(e.words, c.words);
    EXPECT_EQ(e.requests, c.requests);
    EXPECT_EQ(e.opened, c.opened);
  }
}

TEST(MenuHandler, TrayIdsDoNothingHere) {
  // Called directly: through the application-wide list the tray's own handler would act on them.
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    // With no requests and no page events after the four tray ids, this handler has no case for
    // them.
    auto words = testing::record_menu_events(shell);
    webshell::AppHandle handle = shell.handle();
    size_t from = app.state->log.size();
    for (const char* id : {"tray_open", "tray_new_search", "tray_quit", "tray_recent_deals"}) {
      handle_menu_event(handle, webshell::MenuEvent{id});
    }
    EXPECT_THAT(testing::requests_since(*app.state, from), IsEmpty());
    EXPECT_THAT(*words, IsEmpty());
  });
}

TEST(MenuHandler, ReloadEvaluatesTheReloadScript) {
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    app.state->menu_bars.begin()->second.activate("reload");
    // The reload action is exactly this one script, run in the main window.
    EXPECT_THAT(app.state->find("main")->scripts, ElementsAre("window.location.reload();"));
  });
}

TEST(MenuHandler, FullscreenTogglesOnlyWhenItsStateCouldBeRead) {
  testing::RunningApp app;
  app.run([&](webshell::Shell&) {
    auto& activate = app.state->menu_bars.begin()->second.activate;
    activate("fullscreen");
    activate("fullscreen");
    EXPECT_FALSE(app.state->find("main")->fullscreen);  // twice: back where it was
    // Once reading the fullscreen state fails, only the read is logged and no set request follows
    // it.
    app.state->failing_reads.insert("is_fullscreen");
    size_t from = app.state->log.size();
    activate("fullscreen");
    EXPECT_THAT(testing::requests_since(*app.state, from), ElementsAre("is_fullscreen main"));
  });
}

TEST(MenuHandler, WithoutAMainWindowReloadAndFullscreenDoNothing) {
  for (const char* id : {"reload", "fullscreen"}) {
    testing::RunningApp app;
    app.run([&](webshell::Shell& shell) {
      // A window of another label carries the menu bar; the main one is gone.
      webshell::WindowConfig other;
      other.label = "other";
      ASSERT_TRUE(shell.create_window(other).ok());
      (void)webshell::testing::FakePlatform(app.state).close(*app.state->id_of("main"));
      size_t from = app.state->log.size();
      app.state->menu_bars.at(*app.state->id_of("other")).activate(id);
      EXPECT_THAT(testing::requests_since(*app.state, from), IsEmpty()) << id;
    });
  }
}

TEST(MenuHandler, AFailingOpenerIsIgnored) {
  // A failing opener yields no page events and no requests. expected_opens stays 0, so nothing is
  // waited for.
  auto e = activate("privacy", [](testing::RunningApp& app) { app.state->opener = "/nonexistent/opener"; });
  EXPECT_THAT(e.words, IsEmpty());
  EXPECT_THAT(e.requests, IsEmpty());
}

}  // namespace
}  // namespace tamlo
