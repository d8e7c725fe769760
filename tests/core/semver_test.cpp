#include "core/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace webshell {
namespace {

Version v(const char* text) {
  auto r = Version::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message);
  return r.ok() ? r.value() : Version{};
}

TEST(SemverTest, ParsesAndPrintsCanonicalForm) {
  struct Case {
    const char* text;
    uint64_t major, minor, patch;
    std::vector<std::string> pre, build;
  };
  const Case cases[] = {
      {"0.1.0", 0, 1, 0, {}, {}},
      {"1.2.3-beta.1+exp.sha.5114f85", 1, 2, 3, {"beta", "1"}, {"exp", "sha", "5114f85"}},
      {"1.0.0+001", 1, 0, 0, {}, {"001"}},
      {"1.0.0-x-y-z.--", 1, 0, 0, {"x-y-z", "--"}, {}},
      {"18446744073709551615.0.0", UINT64_MAX, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = Version::parse(c.text);
    ASSERT_TRUE(r.ok()) << c.text << ": " << r.error().message;
    EXPECT_EQ(r->major, c.major) << c.text;
    EXPECT_EQ(r->minor, c.minor) << c.text;
    EXPECT_EQ(r->patch, c.patch) << c.text;
    EXPECT_EQ(r->pre, c.pre) << c.text;
    EXPECT_EQ(r->build, c.build) << c.text;
    EXPECT_EQ(r->to_string(), c.text);
  }
}

TEST(SemverTest, RejectsMalformedText) {
  for (const char* text : {"",
                           "1",
                           "1.2",
                           "1.2.3.4",
                           "v1.2.3",
                           " 1.2.3",
                           "1.2.3 ",
                           "01.2.3",
                           "1.02.3",
                           "1.2.03",
                           "1.2.3-",
                           "1.2.3+",
                           "1.2.3-a..b",
                           "1.2.3-01",
                           "1.2.3+a_b",
                           "1.2.3-é",
                           "-1.2.3",
                           "1.-2.3",
                           "18446744073709551616.0.0",
                           "1..3",
                           "a.b.c"}) {
    auto r = Version::parse(text);
    EXPECT_FALSE(r.ok()) << '"' << text << '"';
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message.empty());
    }
  }
}

// Each row is strictly below the next.
TEST(SemverTest, OrdersByPrecedenceThenBuildMetadata) {
  const char* ascending[] = {
      "0.1.0-beta",
      "0.1.0",
      "0.1.0+1",
      "0.1.0+2",
      "0.1.0+10",
      "0.1.0+010",
      "0.1.0+a",
      "0.1.0+a.1",
      "0.1.0+b",
      "0.9.9",
      "1.0.0-alpha",
      "1.0.0-alpha.1",
      "1.0.0-alpha.beta",
      "1.0.0-beta",
      "1.0.0-beta.2",
      "1.0.0-beta.11",
      "1.0.0-beta.99999999999999999999999",
      "1.0.0-rc.1",
      "1.0.0-rc.1+build",
      "1.0.0",
      "1.2.0",
      "1.10.0",
      "2.0.0",
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = 0; j < n; ++j) {
      const auto expected = i <=> j;
      EXPECT_EQ(v(ascending[i]) <=> v(ascending[j]), expected)
          << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemverTest, EqualityIncludesBuildMetadata) {
  EXPECT_EQ(v("1.0.0+1"), v("1.0.0+1"));
  EXPECT_NE(v("1.0.0+1"), v("1.0.0+01"));
  EXPECT_NE(v("1.0.0"), v("1.0.0+0"));
}

}  // namespace
}  // namespace webshell
