// The permission check's decision table, on a small grant that shows each rule.

#include <gtest/gtest.h>

#include "core/acl.hpp"

namespace webshell {
namespace {

// Three capabilities. The first grants two facility commands to window "main" on local pages. The
// second grants one facility command and one app command to "main" on pages matching a remote URL
// pattern, with a scope for open_url. The third denies window close to every window on a second
// remote pattern. manifest sets appManifest on the first capability only.
Grant sample_grant(bool manifest = false) {
  json caps = json::array({
      {{"windows", {"main"}}, {"commands", {"plugin:window|close", "plugin:global-shortcut|register"}}},
      {{"windows", {"main"}},
       {"remote", {{"urls", {"https://tamlo.app/*"}}}},
       {"commands", {"plugin:event|listen", "open_url"}},
       {"scopes", {{"open_url", {{"schemes", {"https"}}}}}}},
      {{"windows", {"*"}}, {"deny", {"plugin:window|close"}}, {"remote", {{"urls", {"https://evil.example/*"}}}}},
  });
  caps[0]["appManifest"] = manifest;
  auto grant = grant_from_capabilities(caps);
  // ASSERT_* cannot be used in a function that returns a value, so a bad grant is only recorded
  // here before value() is read.
  EXPECT_TRUE(grant.ok());
  return grant.value();
}

struct Case {
  const char* name;
  const char* command;
  const char* window;
  const char* page;
  bool admitted;
};

TEST(Acl, DecisionTable) {
  const Grant grant = sample_grant();
  const Case cases[] = {
      {"local page, granted facility command", "plugin:window|close", "main", "webshell://localhost/index.html", true},
      {"local https host counts as local", "plugin:window|close", "main", "https://webshell.localhost/", true},
      {"other window label", "plugin:window|close", "settings", "webshell://localhost/", false},
      {"command not granted", "plugin:shell|execute", "main", "webshell://localhost/", false},
      {"register granted, register_all not", "plugin:global-shortcut|register_all", "main", "webshell://localhost/", false},
      {"remote page of the product origin", "plugin:event|listen", "main", "https://tamlo.app/app", true},
      {"remote origin, any path", "plugin:event|listen", "main", "https://tamlo.app/deep/path?q=1", true},
      {"other port is another origin", "plugin:event|listen", "main", "https://tamlo.app:8443/app", false},
      {"other scheme is another origin", "plugin:event|listen", "main", "http://tamlo.app/app", false},
      {"look-alike host", "plugin:event|listen", "main", "https://tamlo.app.evil.example/app", false},
      {"credentials in the address", "plugin:event|listen", "main", "https://user@tamlo.app/app", false},
      {"remote origin, other window", "plugin:event|listen", "other", "https://tamlo.app/app", false},
      {"local grant does not admit remote", "plugin:window|close", "main", "https://tamlo.app/app", false},
      {"cross-origin iframe in the main window", "plugin:event|listen", "main", "https://ads.example/frame", false},
      {"app command, local page, no manifest", "notify_native", "main", "webshell://localhost/", true},
      {"unknown app command, local page: admitted (then not found)", "no_such_command", "main", "webshell://localhost/", true},
      {"app command, remote page with entry", "open_url", "main", "https://tamlo.app/app", true},
      {"app command, remote page without entry", "notify_native", "main", "https://tamlo.app/app", false},
      {"app command, unknown remote page", "open_url", "main", "https://evil.example/", false},
      {"refusal list wins over nothing", "plugin:window|close", "main", "https://evil.example/x", false},
      {"channel data is always admitted", "plugin:__webshell__|fetch_channel_data", "x", "https://evil.example/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The window label fills both of the first two Caller fields; the third is the page address.
    Caller caller{c.window, c.window, c.page};
    auto result = authorize(grant, c.command, caller);
    EXPECT_EQ(result.ok(), c.admitted);
    if (!result.ok()) {
      // Every refusal has the same text, naming only the command and not the rule that refused it.
      EXPECT_EQ(result.error().message, std::string("Command ") + c.command + " not allowed by ACL");
    }
  }
}

// The same command is both granted and denied for the same window, with the grant listed first;
// the denial decides.
TEST(Acl, RefusalEntryBeatsAGrant) {
  json caps = json::array({{{"windows", {"main"}}, {"commands", {"plugin:window|close"}}},
                           {{"windows", {"main"}}, {"deny", {"plugin:window|close"}}}});
  auto grant = grant_from_capabilities(caps);
  ASSERT_TRUE(grant.ok());
  EXPECT_FALSE(authorize(*grant, "plugin:window|close", {"main", "main", "webshell://localhost/"}).ok());
}

// With appManifest set, app commands on a local page need a grant like any other; notify_native is
// not listed, so it is refused.
TEST(Acl, ManifestPutsAppCommandsUnderTheGrant) {
  const Grant grant = sample_grant(/*manifest=*/true);
  EXPECT_FALSE(authorize(grant, "notify_native", {"main", "main", "webshell://localhost/"}).ok());
}

// On success authorize returns the matching capability entries. Here exactly one entry matches,
// and it carries the open_url scope from the second capability.
TEST(Acl, AdmittedCallsCarryTheirScope) {
  const Grant grant = sample_grant();
  auto result = authorize(grant, "open_url", {"main", "main", "https://tamlo.app/app"});
  ASSERT_TRUE(result.ok());
  ASSERT_EQ(result->size(), 1u);
  EXPECT_EQ((*result)[0]->scope_data["schemes"], json::array({"https"}));
}

// "*" matches any run of characters, including none, and "?" matches exactly one. The pattern must
// cover the whole text, so "main" does not match "main2".
TEST(Acl, GlobPatterns) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("w-*", "w-settings"));
  EXPECT_TRUE(glob_match("a?c*z", "abcxyz"));
  EXPECT_FALSE(glob_match("a?c", "ac"));
}

// Each call is refused for one fault: the top level is an object rather than an array, a window
// label is empty, "windows" is a string rather than an array, or a remote entry has an empty URL
// list.
TEST(Acl, MalformedCapabilitiesAreRefused) {
  EXPECT_FALSE(grant_from_capabilities(json::object()).ok());
  EXPECT_FALSE(grant_from_capabilities(json::array({{{"windows", {""}}, {"commands", {"x"}}}})).ok());
  EXPECT_FALSE(grant_from_capabilities(json::array({{{"windows", "main"}, {"commands", {"x"}}}})).ok());
  EXPECT_FALSE(grant_from_capabilities(json::array({{{"remote", {{"urls", json::array()}}}}})).ok());
}

}  // namespace
}  // namespace webshell
