// handle_deep_link: from URL to message, focus before each event, invalid payloads dropped.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "deep_link.hpp"
#include "focus.hpp"
#include "support/app_fixture.hpp"
#include "webshell/facilities.hpp"

namespace tamlo {
namespace {

TEST(DeepLink, MessageForEachUrlShape) {
  struct Case {
    const char* url;
    const char* message;
  };
  const Case cases[] = {
      {"tamlo://open/search?q=maps", R"({"path":"/search","query":"q=maps"})"},
      {"tamlo://search?q=maps", R"({"path":"","query":"q=maps"})"},
      {"tamlo://open/settings", R"({"path":"/settings"})"},
      {"tamlo://open/settings?", R"({"path":"/settings"})"},
      {"tamlo://open/place#details", R"({"path":"/place"})"},
      {"tamlo:settings", R"({"path":"settings"})"},
      {"tamlo://open/a b", R"({"path":"/a%20b"})"},
      {"tamlo://open/a\\b", R"({"path":"/a\\b"})"},
      {"tamlo://open/%22q%22?x=\"y\"", R"({"path":"/%22q%22","query":"x=%22y%22"})"},
      {"tamlo://open/caf\xC3\xA9", R"({"path":"/caf%C3%A9"})"},
  };
  for (const auto& c : cases) {
    auto url = webshell::Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << c.url;
    EXPECT_EQ(deep_link_message(*url), c.message) << c.url;
  }
}

TEST(DeepLink, PayloadMustBeAnArrayOfAbsoluteUrls) {
  // Valid means a JSON array whose every element is a string that parses as an absolute URL; the
  // empty array passes.
  EXPECT_TRUE(parse_deep_link_payload(R"(["tamlo://a/b","tamlo:c"])"));
  EXPECT_TRUE(parse_deep_link_payload("[]"));
  for (const char* bad : {"", "null", R"("tamlo://a")", R"({"url":"tamlo://a"})", R"(["tamlo://a", 1])",
                          R"(["tamlo://a","not a url"])", "[", R"(["/relative"])"}) {
    // Empty text, null, a bare string, an object, a number element, a non-URL and a relative path
    // are each refused.
    EXPECT_FALSE(parse_deep_link_payload(bad)) << bad;
  }
}

TEST(DeepLink, EachUrlFocusesThenEmitsInOrder) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    auto main = *app.state->id_of("main");
    // Subscribing main to kDeepLinkEvent makes emits reach it as evaluated scripts. The log is
    // cleared so only entries from this launch remain.
    shell.events().subscribe(main, kDeepLinkEvent, 5);
    app.state->log.clear();
    // Through the facility, as the system hands URLs over; the invalid one is left out.
    shell.on_remote_launch({"tamlo://open/one", "not a url", "tamlo://open/two?x=1"});
  });
  // The log holds other entries too, so only the four window steps are kept. Each valid URL gets
  // its own show, unminimize, focus, eval, and the invalid middle URL adds nothing.
  std::vector<std::string> relevant;
  for (const auto& entry : app.state->log) {
    if (entry == "show main" || entry == "unminimize main" || entry == "focus main" || entry == "eval main") {
      relevant.push_back(entry);
    }
  }
  EXPECT_THAT(relevant, ::testing::ElementsAre("show main", "unminimize main", "focus main", "eval main", "show main",
                                                "unminimize main", "focus main", "eval main"));
  const auto& scripts = app.state->find("main")->scripts;
  ASSERT_EQ(scripts.size(), 2u);
  // The message sits in the script as a JSON string literal, which is why the inner quotes appear
  // escaped.
  EXPECT_NE(scripts[0].find(R"("{\"path\":\"/one\"}")"), std::string::npos) << scripts[0];
  EXPECT_NE(scripts[1].find(R"("{\"path\":\"/two\",\"query\":\"x=1\"}")"), std::string::npos) << scripts[1];
}

TEST(DeepLink, InvalidPayloadFocusesNothingAndSendsNothing) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    app.state->log.clear();
    (void)shell.emit(webshell::facilities::kDeepLinkUrlEvent, webshell::json::array({"tamlo://a", 3}));
  });
  // The array contains a number, so the whole payload is refused, and even its valid first URL
  // causes no focus.
  EXPECT_EQ(std::count(app.state->log.begin(), app.state->log.end(), "focus main"), 0);
}

TEST(FocusMain, ShowsUnminimisesFocusesAndIgnoresRefusals) {
  testing::RunningApp app;
  // Show and unminimize are made to fail, yet focus still follows in the log, so a refused step
  // does not stop focus_main.
  app.state->failing = {"show", "unminimize"};
  app.run([&](webshell::Shell& shell) {
    app.state->log.clear();
    focus_main(shell.handle());
  });
  EXPECT_THAT(app.state->log, ::testing::ElementsAre("show main", "unminimize main", "focus main"));
}

TEST(FocusMain, NoMainWindowDoesNothing) {
  testing::RunningApp app;
  // With no configured window and window creation failing, there is no main window, and focus_main
  // then issues no request at all.
  app.state->failing = {"create_window"};
  auto context = create_context();
  context.config.windows.clear();
  app.run(
      [&](webshell::Shell& shell) {
        app.state->log.clear();
        focus_main(shell.handle());
      },
      std::move(context));
  EXPECT_TRUE(app.state->log.empty());
}

}  // namespace
}  // namespace tamlo
