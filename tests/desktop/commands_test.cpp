// The application's dispatcher, its argument texts, and what the two commands do.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/app_fixture.hpp"

namespace tamlo {
namespace {

using testing::call;
using testing::json_payload;
using webshell::json;

TEST(Dispatcher, ArgumentErrorsAndNamesAsATable) {
  struct Case {
    const char* command;
    json payload;
    const char* failure;
  };
  // Read across the rows: an array payload counts as a missing key, and notify_native reports
  // title before body. Command names match case by case, so "Open_URL" is unknown. A plugin
  // command outside the grant is refused by the ACL rather than reported as not found. The last
  // row shows that a string url can still fail inside the command when it begins with "-".
  const Case cases[] = {
      {"open_url", json::object(), "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url", {{"url", 42}}, "invalid args `url` for command `open_url`: invalid type: integer `42`, expected a string"},
      {"open_url", {{"url", nullptr}}, "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_url", {{"url", true}}, "invalid args `url` for command `open_url`: invalid type: boolean `true`, expected a string"},
      {"open_url", {{"url", json::array()}}, "invalid args `url` for command `open_url`: invalid type: sequence, expected a string"},
      {"open_url", {{"url", json::object()}}, "invalid args `url` for command `open_url`: invalid type: map, expected a string"},
      {"open_url", {{"url", 1.5}}, "invalid args `url` for command `open_url`: invalid type: floating point `1.5`, expected a string"},
      {"open_url", json::array({"x"}), "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"notify_native", {{"title", "t"}}, "invalid args `body` for command `notify_native`: command notify_native missing required key body"},
      {"notify_native", json::object(), "invalid args `title` for command `notify_native`: command notify_native missing required key title"},
      {"notify_native", {{"title", 1}, {"body", 2}}, "invalid args `title` for command `notify_native`: invalid type: integer `1`, expected a string"},
      {"Open_URL", {{"url", "https://x.example/"}}, "Command Open_URL not found"},
      {"no_such_command", json::object(), "Command no_such_command not found"},
      {"plugin:shell|execute", json::object(), "Command plugin:shell|execute not allowed by ACL"},
      {"open_url", {{"url", "-e/etc/passwd"}},
       "refusing to open `-e/etc/passwd`: a text that begins with \"-\" would be read by the opener as an option"},
  };
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    for (const auto& c : cases) {
      // The trace label joins the command name and the payload's JSON text, so a failing row names
      // itself.
      SCOPED_TRACE(c.command + (" " + c.payload.dump()));
      // call returns the success flag and a JSON value; on failure the value is the error text as
      // a JSON string.
      auto [ok, value] = call(shell, c.command, json_payload(c.payload));
      EXPECT_FALSE(ok);
      EXPECT_EQ(value, json(c.failure));
    }
  });
}

// A bytes payload has no keys, so the dispatcher fails on the first required key with its own
// wording, not "missing required key".
TEST(Dispatcher, BytesPayloadIsAnArgumentError) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    webshell::Payload bytes;
    bytes.kind = webshell::Payload::Kind::Bytes;
    bytes.bytes = {1, 2, 3};
    auto [ok, value] = call(shell, "open_url", bytes);
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "invalid args `url` for command `open_url`: command open_url expected a value for key url but "
                     "the IPC call used a bytes payload");
  });
}

TEST(Commands, OpenUrlSucceedsAndTakesExtraKeys) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    // For a local page, open_url does not judge the text: an empty string, leading spaces and a
    // bare path are all accepted, and the unknown "extra" key is ignored. Success returns JSON
    // null.
    for (const char* url : {"https://example.com/", "mailto:a@example.com", "", " spaced text", "/some/file"}) {
      auto [ok, value] = call(shell, "open_url", json_payload({{"url", url}, {"extra", 1}}));
      EXPECT_TRUE(ok) << url << ": " << value;
      EXPECT_EQ(value, nullptr);
    }
  });
}

TEST(Commands, OpenUrlReportsAnOpenerThatCannotStart) {
  testing::RunningApp app;
  // An opener path that doesn't exist makes the start fail, and the OS error text comes back
  // unchanged as the command's failure.
  app.state->opener = "/nonexistent/opener";
  app.run([&](webshell::Shell& shell) {
    auto [ok, value] = call(shell, "open_url", json_payload({{"url", "https://example.com/"}}));
    EXPECT_FALSE(ok);
    EXPECT_EQ(value, "No such file or directory (os error 2)");
  });
}

TEST(Commands, RemotePagesMayOpenOnlyWebMailAndPhoneLinks) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    // The fourth argument of call is the calling page's URL. A page under web_origin() counts as
    // remote, and then only http, https, mailto and tel links pass.
    const std::string page = web_origin() + "/app";
    for (const char* url : {"https://example.com/", "http://example.com/", "mailto:a@example.com", "tel:+123"}) {
      EXPECT_TRUE(call(shell, "open_url", json_payload({{"url", url}}), page).first) << url;
    }
    // The refused set is a file URL, a bare path, a javascript URL and an smb URL. Only the
    // failure flag is checked, not the text.
    for (const char* url : {"file:///etc/passwd", "/etc/passwd", "javascript:alert(1)", "smb://host/share"}) {
      auto [ok, value] = call(shell, "open_url", json_payload({{"url", url}}), page);
      EXPECT_FALSE(ok) << url;
    }
    // A local page keeps the pass-through.
    EXPECT_TRUE(call(shell, "open_url", json_payload({{"url", "/etc/passwd"}})).first);
  });
}

TEST(Commands, NotifyNativeRepliesAtOnceAndPostsTheTextsUnchanged) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    EXPECT_TRUE(call(shell, "notify_native", json_payload({{"title", ""}, {"body", ""}})).first);
    const std::string long_body(10000, 'b');
    EXPECT_TRUE(call(shell, "notify_native", json_payload({{"title", "Deal"}, {"body", long_body}})).first);
    // The command replies before the notification is posted, so the test polls up to 200 times at
    // 10 ms, about two seconds, for both records. It holds the mutex only for each size check.
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(app.state->notifications_mutex);
        if (app.state->notifications.size() == 2) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(app.state->notifications_mutex);
    ASSERT_EQ(app.state->notifications.size(), 2u);
    // The two posts may land in either order, so they are sorted by title. "" sorts before "Deal",
    // which puts the empty notification at index 0.
    std::sort(app.state->notifications.begin(), app.state->notifications.end(),
              [](const auto& a, const auto& b) { return a.title < b.title; });
    EXPECT_EQ(app.state->notifications[0].title, "");
    EXPECT_EQ(app.state->notifications[0].body, "");
    EXPECT_EQ(app.state->notifications[0].app_id, "com.tamlo.app");
    // The 10000-character body must arrive whole, with no truncation.
    EXPECT_EQ(app.state->notifications[1].body, long_body);
  });
}

TEST(Commands, RemoteOriginGetsOnlyWhatTheWebApplicationNeeds) {
  testing::RunningApp app;
  app.run([&](webshell::Shell& shell) {
    const std::string page = web_origin() + "/app";
    EXPECT_TRUE(call(shell, "plugin:event|listen", json_payload({{"event", "tamlo://menu"}, {"handler", 1}}), page).first);
    EXPECT_EQ(call(shell, "plugin:window|close", json_payload(json::object()), page).second,
              "Command plugin:window|close not allowed by ACL");
    // The fifth argument names the calling window. From a window labelled "other", the same listen
    // is refused, so the remote grant depends on the window as well as the origin.
    EXPECT_EQ(call(shell, "plugin:event|listen", json_payload({{"event", "x"}, {"handler", 1}}), page, "other").second,
              "Command plugin:event|listen not allowed by ACL");
    // A page on an origin other than web_origin() is refused even notify_native.
    EXPECT_EQ(call(shell, "notify_native", json_payload({{"title", "t"}, {"body", "b"}}), "https://elsewhere.example/").second,
              "Command notify_native not allowed by ACL");
  });
}

}  // namespace
}  // namespace tamlo
