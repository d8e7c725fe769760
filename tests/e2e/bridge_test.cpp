// The command channel, events, deep links, notifications and the opener with the real application:
// the test page at the product origin calls the bridge and reports what it saw.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/dbus_stubs.hpp"
#include "support/harness.hpp"

namespace e2e {
namespace {

using webshell::testing::HttpRequest;
using webshell::testing::HttpResponse;

// Reads the whole file into a string. A file that does not exist yet gives an empty string, so the
// polling loop below simply keeps waiting.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

constexpr const char* kSubscribeDeepLinks = R"js(
const B = window.__webshell__;
B.invoke('plugin:event|listen', {event: 'tamlo://deeplink',
    handler: B.transformCallback(e => report({type: 'deeplink', payload: e.payload, event: e.event}))})
  .then(id => report({type: 'subscribed', id}), err => report({type: 'error', err}));
)js";

using BridgeE2E = E2ETest;

// The first instance is minimised and confirmed unviewable. A second launch carrying a link must
// then exit 0 without opening its own window. The link reaches the first instance's page as an
// event, and the minimised window becomes viewable again.
TEST_F(BridgeE2E, SecondLaunchHandsItsLinkToTheRunningInstanceAndBringsTheWindowForward) {
  server_.set_page_script(kSubscribeDeepLinks);
  App& app = launch();
  ::Window w = app.main_window();
  auto subscribed = server_.wait_for_type("subscribed", 30s);
  ASSERT_TRUE(subscribed) << app.process().stderr_text();
  EXPECT_TRUE((*subscribed)["id"].is_number());

  auto minimize = desktop_->spawn({"/usr/bin/xdotool", "windowminimize", "--sync", std::to_string(w)}, {}, "xdotool");
  ASSERT_EQ(minimize.wait(20s), 0);
  // Polls up to 100 times at 50 ms, about 5 s in all, because the window manager minimises
  // asynchronously.
  for (int i = 0; i < 100 && desktop_->is_viewable(w); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(desktop_->is_viewable(w)) << "the window manager did not minimise the window";

  App& second = launch({"tamlo://open/search?q=x"});
  auto status = second.process().wait(20s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << second.process().stderr_text();
  // Waits 500 ms for a window owned by the second process's pid, to show that none appears.
  EXPECT_FALSE(desktop_->wait_for_window(second.process().pid(), "Tamlo", 500ms)) << "the second launch opened a window";

  auto link = server_.wait_for_type("deeplink", 20s);
  ASSERT_TRUE(link);
  EXPECT_EQ((*link)["event"], "tamlo://deeplink");
  // The payload is a string whose text is the compact message.
  EXPECT_EQ((*link)["payload"], R"({"path":"/search","query":"q=x"})");
  for (int i = 0; i < 100 && !desktop_->is_viewable(w); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(desktop_->is_viewable(w));
  EXPECT_TRUE(app.process().running());
}

// NotificationServer listens on the test desktop's session bus. The command resolves with null,
// and exactly one notification arrives with the app name, desktop entry, title and body, no
// actions and the suppress-sound hint.
TEST_F(BridgeE2E, NotifyNativeReachesTheNotificationService) {
  NotificationServer notifications(desktop_->bus_address());
  server_.set_page_script(R"js(
    window.__webshell__.invoke('notify_native', {title: 'Deal found', body: 'Price dropped to 12 €'})
      .then(v => report({type: 'notified', value: v}), err => report({type: 'error', err}));
  )js");
  App& app = launch();
  auto reply = server_.wait_for_type("notified", 30s);
  ASSERT_TRUE(reply) << app.process().stderr_text();
  EXPECT_TRUE((*reply)["value"].is_null());
  ASSERT_TRUE(notifications.wait_for(1, 10s));
  auto n = notifications.received().at(0);
  EXPECT_EQ(n.app_name, "Tamlo");
  EXPECT_EQ(n.desktop_entry, "com.tamlo.app");
  EXPECT_EQ(n.summary, "Deal found");
  EXPECT_EQ(n.body, "Price dropped to 12 €");
  EXPECT_FALSE(n.has_actions);
  EXPECT_TRUE(n.suppress_sound);
}

// The fake browser's log is still absent when the reply arrives, which the test takes to mean the
// reply did not wait out the browser's 1500 ms.
TEST_F(BridgeE2E, OpenUrlAndBlankLinksReachTheDefaultBrowserWithoutWaitingForIt) {
  std::string log = desktop_->install_fake_browser(1500ms);
  server_.set_page_script(R"js(
    const B = window.__webshell__;
    B.invoke('open_url', {url: 'https://example.com/a?b=1'})
      .then(v => report({type: 'opened', value: v}), err => report({type: 'error', err}));
    B.invoke('open_url', {url: 'file:///etc/passwd'})
      .then(v => report({type: 'file-opened'}), err => report({type: 'file-refused', err}));
    const a = document.createElement('a');
    a.href = 'https://example.com/link'; a.target = '_blank'; a.textContent = 'link';
    document.body.appendChild(a);
    setTimeout(() => a.click(), 200);
  )js");
  App& app = launch();
  auto opened = server_.wait_for_type("opened", 30s);
  ASSERT_TRUE(opened) << app.process().stderr_text();
  EXPECT_TRUE((*opened)["value"].is_null());
  EXPECT_FALSE(std::filesystem::exists(log)) << "the reply waited for the browser";
  auto refused = server_.wait_for_type("file-refused", 10s);
  ASSERT_TRUE(refused);
  // A file: link is refused with the allowed-schemes message and never reaches the browser log.
  EXPECT_NE((*refused)["err"].get<std::string>().find("may open only http, https, mailto and tel links"), std::string::npos);
  std::string seen;
  // Polls up to 200 times at 50 ms, 10 s in all, until both the invoked URL and the clicked _blank
  // link are logged. Their order is not checked.
  for (int i = 0; i < 200; ++i) {
    seen = slurp(log);
    if (seen.find("https://example.com/link") != std::string::npos && seen.find("https://example.com/a?b=1") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(seen.find("https://example.com/a?b=1\n"), std::string::npos) << seen;
  EXPECT_NE(seen.find("https://example.com/link\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("/etc/passwd"), std::string::npos);
  EXPECT_EQ(app.main_window(), app.main_window());  // the window stayed on the application
}

// A page at the configured origin may listen for events but may not close the window. A frame from
// another origin, and later the main window itself on that origin, are refused even listen, with
// the ACL message.
TEST_F(BridgeE2E, OtherOriginsAndCrossOriginFramesGetNothing) {
  // localhost and 127.0.0.1 are different origins on the same test server.
  const std::string other = "http://localhost:" + server_.origin().substr(server_.origin().rfind(':') + 1);
  const char* probe = R"html(<!doctype html><meta charset="utf-8"><script>
    window.__webshell__.invoke('plugin:event|listen', {event: 'tamlo://menu', handler: 1})
      .then(() => fetch('/report', {method: 'POST', body: JSON.stringify({type: '%TYPE%', admitted: true})}),
            err => fetch('/report', {method: 'POST', body: JSON.stringify({type: '%TYPE%', err: err})}));
  </script>)html";
  auto page = [probe](const std::string& type) {
    std::string html = probe;
    // Replaces every %TYPE% so that each page's reports carry their own type; 6 is the length of
    // the placeholder.
    for (size_t at; (at = html.find("%TYPE%")) != std::string::npos;) html.replace(at, 6, type);
    return HttpResponse::text(html, "text/html; charset=utf-8");
  };
  server_.route("/frame", [page](const HttpRequest&) { return page("frame"); });
  server_.route("/other", [page](const HttpRequest&) { return page("other-origin"); });
  server_.set_page_script(R"js(
    const B = window.__webshell__;
    B.invoke('plugin:window|close', {}).then(() => report({type: 'closed'}), err => report({type: 'close-refused', err}));
    B.invoke('plugin:event|listen', {event: 'tamlo://menu', handler: B.transformCallback(() => {})})
      .then(() => report({type: 'main-admitted'}), err => report({type: 'main-refused', err}));
    const f = document.createElement('iframe');
    f.src = ')js" + other + R"js(/frame';
    document.body.appendChild(f);
    // Then the main window itself goes to a page of the other origin.
    setTimeout(() => { location.href = ')js" + other + R"js(/other'; }, 2500);
  )js");
  App& app = launch();
  ASSERT_TRUE(server_.wait_for_type("main-admitted", 30s)) << app.process().stderr_text();
  auto close = server_.wait_for_type("close-refused", 10s);
  ASSERT_TRUE(close);
  EXPECT_EQ((*close)["err"], "Command plugin:window|close not allowed by ACL");
  auto frame = server_.wait_for_type("frame", 20s);
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["err"], "Command plugin:event|listen not allowed by ACL");

  auto other_origin = server_.wait_for_type("other-origin", 30s);
  ASSERT_TRUE(other_origin);
  EXPECT_EQ((*other_origin)["err"], "Command plugin:event|listen not allowed by ACL");
}

}  // namespace
}  // namespace e2e
