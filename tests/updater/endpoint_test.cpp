/*
 * Checks how an update endpoint template becomes a request URL. The version is encoded so that its
 * build metadata survives inside a URL. Each placeholder in path, query or fragment is then
 * replaced by the version, target, architecture or bundle type.
 */
#include "facilities/updater/endpoint.hpp"

#include <gtest/gtest.h>

namespace webshell::updater {
namespace {

Version version(const char* text) { return std::move(Version::parse(text)).value(); }

TEST(EndpointTest, EncodesOnlyWhatAUrlWouldMisread) {
  // A version without build metadata passes through unchanged.
  EXPECT_EQ(encode_version_for_url(version("0.1.0")), "0.1.0");
  // Only the plus sign becomes %2B; dashes and dots are left as they are.
  EXPECT_EQ(encode_version_for_url(version("1.2.3-beta.1+exp.sha.5")), "1.2.3-beta.1%2Bexp.sha.5");
}

TEST(EndpointTest, SubstitutesEveryPlaceholderInPathAndQuery) {
  struct Case {
    const char* endpoint;
    const char* current;
    const char* target;
    const char* expected;
  };
  const Case cases[] = {
      {"https://tamlo.app/api/updates/{{target}}/{{current_version}}", "0.1.0", "linux",
       "https://tamlo.app/api/updates/linux/0.1.0"},
      {"https://tamlo.app/api/updates/{{target}}/{{current_version}}", "0.1.0+build.7", "darwin",
       "https://tamlo.app/api/updates/darwin/0.1.0%2Bbuild.7"},
      {"https://u.example/{{target}}-{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}",
       "1.0.0-rc.1+2", "linux", "https://u.example/linux-x86_64/app?v=1.0.0-rc.1%2B2&t=linux"},
      {"https://u.example/{{arch}}#{{bundle_type}}", "1.0.0", "linux",
       "https://u.example/x86_64#app"},
      {"https://u.example/static/latest.json", "1.0.0", "linux",
       "https://u.example/static/latest.json"},
      // A target from page scripts stays one path segment.
      {"https://u.example/{{target}}/{{current_version}}?x=1", "1.0.0", "a/b?c#d",
       "https://u.example/a%2Fb%3Fc%23d/1.0.0?x=1"},
  };
  for (const auto& c : cases) {
    auto endpoint = Url::parse(c.endpoint);
    ASSERT_TRUE(endpoint.ok()) << c.endpoint;
    // The values are the current version, the target, the architecture and the bundle type.
    auto r = substitute_endpoint(*endpoint, {version(c.current), c.target, "x86_64", "app"});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->href(), c.expected);
  }
}

}  // namespace
}  // namespace webshell::updater
