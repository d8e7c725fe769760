// tamlo: links as the system hands them over: through the desktop entry's scheme handler
// (xdg-open) to the running instance, and as the argument of the launch that starts the
// application.

#include "support/harness.hpp"

namespace e2e {
namespace {

// The test page subscribes to deep links, then asks for the current link; after each deep link it
// reports the message and the current link again.
constexpr const char* kSubscribeAndAskForTheCurrentLink = R"js(
const B = window.__webshell__;
const current = () => B.invoke('plugin:deep-link|get_current', {});
B.invoke('plugin:event|listen', {event: 'tamlo://deeplink',
    handler: B.transformCallback(e => {
      report({type: 'deeplink', payload: e.payload});
      current().then(c => report({type: 'current-after-link', current: c}));
    })})
  .then(current)
  .then(c => report({type: 'current', current: c}), err => report({type: 'error', err}));
)js";

using DeepLinkE2E = E2ETest;

TEST_F(DeepLinkE2E, XdgOpenOfATamloLinkReachesTheRunningInstance) {
  desktop_->register_url_scheme(TAMLO_APP_BINARY);
  server_.set_page_script(kSubscribeAndAskForTheCurrentLink);
  App& app = launch();
  app.main_window();
  auto current = server_.wait_for_type("current", 30s);
  ASSERT_TRUE(current) << app.process().stderr_text();
  EXPECT_TRUE((*current)["current"].is_null()) << "a plain launch has no current link";

  // xdg-open runs the entry's Exec line and waits for it: the launch it makes hands the link over
  // and ends.
  auto opener = desktop_->spawn({"/usr/bin/xdg-open", "tamlo://open/search?q=x"}, {}, "xdg-open");
  auto status = opener.wait(30s);
  ASSERT_TRUE(status) << "xdg-open did not return";
  EXPECT_EQ(*status, 0) << opener.stderr_text();

  auto link = server_.wait_for_type("deeplink", 20s);
  ASSERT_TRUE(link) << opener.stderr_text();
  EXPECT_EQ((*link)["payload"], R"({"path":"/search","query":"q=x"})");
  EXPECT_TRUE(app.process().running());
  int links = 0;
  for (const auto& r : server_.reports()) links += r.value("type", "") == "deeplink";
  EXPECT_EQ(links, 1);
}

TEST_F(DeepLinkE2E, TheLinkThatLaunchedTheApplicationIsItsCurrentLinkForThePage) {
  server_.set_page_script(kSubscribeAndAskForTheCurrentLink);
  // Written as a user might type it; the page sees the URL as the parser serialises it.
  App& app = launch({"TAMLO://open/place?id=7#top"});
  app.main_window();
  auto current = server_.wait_for_type("current", 30s);
  ASSERT_TRUE(current) << app.process().stderr_text();
  EXPECT_EQ((*current)["current"], json::array({"tamlo://open/place?id=7#top"}));

  // Links handed over later replace it, and reach the subscribed page as events in their order.
  App& second = launch({"tamlo://open/settings", "tamlo://open/search?q=x"});
  ASSERT_EQ(second.process().wait(20s), 0) << second.process().stderr_text();
  // GLib reports misuse on stderr and carries on; a hand-over must not misuse it.
  EXPECT_EQ(second.process().stderr_text().find("CRITICAL"), std::string::npos)
      << second.process().stderr_text();
  ASSERT_TRUE(server_.wait_for(
      [](const json& r) {
        return r.value("type", "") == "current-after-link" && r["current"].size() == 2;
      },
      20s));
  std::vector<std::string> payloads;
  for (const auto& r : server_.reports()) {
    if (r.value("type", "") == "deeplink") payloads.push_back(r["payload"]);
  }
  EXPECT_EQ(payloads, (std::vector<std::string>{R"({"path":"/settings"})",
                                                R"({"path":"/search","query":"q=x"})"}));
  auto after = server_.wait_for_type("current-after-link", 1s);
  EXPECT_EQ((*after)["current"], json::array({"tamlo://open/settings", "tamlo://open/search?q=x"}));
}

}  // namespace
}  // namespace e2e
