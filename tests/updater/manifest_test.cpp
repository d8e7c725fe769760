/*
 * Tests how read_release_manifest turns parsed JSON into a ReleaseManifest. Leading "v" characters
 * are stripped from the version. Notes, pub_date and platforms are optional, and a null counts as
 * absent. When platforms is absent, a top-level url and signature form the package. Each malformed
 * manifest has an exact error text, and the version and URL parsers' texts are passed through. A
 * separate test checks that parse_manifest_json bounds nesting depth and reports bad JSON in its
 * own words.
 */
#include "facilities/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace webshell::updater {
namespace {

using nlohmann::json;

// nlohmann's json::parse throws on malformed text, so every manifest passed here must be valid
// JSON.
Result<ReleaseManifest> read(const char* text) { return read_release_manifest(json::parse(text)); }

// Unknown fields at either level are ignored, and the top-level "url" is ignored when "platforms"
// is present.
TEST(ReleaseManifestTest, ReadsAPlatformsManifest) {
  auto m = read(R"({
      "version": "v1.2.0", "notes": "Fixes", "pub_date": "2024-05-01T10:00:00+02:00",
      "url": "ignored", "extra": [1, 2],
      "platforms": {
        "linux-x86_64-app": {"url": "https://cdn.example/a.tar.gz", "signature": "c2ln", "x": 1},
        "darwin-aarch64": {"url": "https://cdn.example/b.tar.gz", "signature": "c2lnMg=="}}})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  EXPECT_EQ(m->version.to_string(), "1.2.0");
  EXPECT_EQ(m->notes, "Fixes");
  ASSERT_TRUE(m->pub_date);
  // The "+02:00" offset is kept as 120 minutes.
  EXPECT_EQ(m->pub_date->offset_minutes, 120);
  ASSERT_TRUE(m->platforms);
  EXPECT_EQ(m->platforms->size(), 2u);
  EXPECT_EQ(m->platforms->at("linux-x86_64-app").url.href(), "https://cdn.example/a.tar.gz");
  EXPECT_EQ(m->platforms->at("darwin-aarch64").signature, "c2lnMg==");
  // With platforms given, no top-level package is read.
  EXPECT_FALSE(m->package);
}

// "name" is accepted in place of "version", and null for notes, pub_date or platforms counts as
// absent.
TEST(ReleaseManifestTest, ReadsATopLevelPackageAndOptionalNulls) {
  auto m = read(R"({"name": "vv0.2.0-beta+7", "notes": null, "pub_date": null, "platforms": null,
                    "url": "https://cdn.example/p.tar.gz", "signature": "c2ln"})");
  ASSERT_TRUE(m.ok()) << m.error().message;
  // Both leading "v" characters are stripped, and the pre-release and build parts are kept.
  EXPECT_EQ(m->version.to_string(), "0.2.0-beta+7");
  EXPECT_FALSE(m->notes);
  EXPECT_FALSE(m->pub_date);
  EXPECT_FALSE(m->platforms);
  ASSERT_TRUE(m->package);
  EXPECT_EQ(m->package->url.href(), "https://cdn.example/p.tar.gz");
  EXPECT_EQ(m->package->signature, "c2ln");
}

TEST(ReleaseManifestTest, ReportsEachInvalidManifestWithItsText) {
  struct Case {
    const char* manifest;
    const char* error;
  };
  // The order of checks shows in the cases: a missing version comes first, then url before
  // signature. A "platforms" of null needs the top-level url just as an absent one does, and
  // "name" together with "version" is a duplicate.
  const Case cases[] = {
      {R"({"platforms": {}})", "missing field `version`"},
      {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "platforms": null, "signature": "s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.0", "url": "https://a/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version": "1.0.0", "pub_date": "yesterday", "platforms": {}})",
       "invalid value for `pub_date`: the year must be four digits"},
      {R"({"version": "1.0.0", "pub_date": "2024-02-30T00:00:00Z", "platforms": {}})",
       "invalid value for `pub_date`: the day is out of range"},
      {R"({"version": 1, "platforms": {}})", "invalid type: integer `1`, expected a string"},
      {R"({"version": "1.0.0", "notes": 5, "platforms": {}})",
       "invalid type: integer `5`, expected a string"},
      {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
      {R"({"version": "1.0.0", "platforms": {"k": {"signature": "s"}}})", "missing field `url`"},
      {R"({"version": "1.0.0", "platforms": {"k": {"url": "https://a/p"}}})",
       "missing field `signature`"},
      {R"({"version": "1.0.0", "platforms": {"k": {"url": "https://a/p", "signature": false}}})",
       "invalid type: boolean `false`, expected a string"},
      {R"({"version": "1.0.0", "name": "1.0.0", "platforms": {}})", "duplicate field `version`"},
      {R"([1])", "invalid type: sequence, expected a release manifest map"},
  };
  // Every case must fail with exactly its text.
  for (const auto& c : cases) {
    auto m = read(c.manifest);
    ASSERT_FALSE(m.ok()) << c.manifest;
    EXPECT_EQ(m.error().message, c.error) << c.manifest;
  }
}

TEST(ReleaseManifestTest, PassesOnTheVersionAndUrlParsersTexts) {
  struct Case {
    const char* version;
    const char* parsed;  // what remains for the version parser
  };
  // Only leading lowercase "v" characters are stripped, and the remainder goes to Version::parse:
  // "vvv" leaves "", "v1.0" leaves "1.0", while "V1.0.0" and " 1.0.0" pass unchanged.
  for (const Case c : {Case{"v", ""}, Case{"vvv", ""}, Case{"v1.0", "1.0"},
                       Case{"V1.0.0", "V1.0.0"}, Case{" 1.0.0", " 1.0.0"}}) {
    // Built as a json value directly, without going through text parsing.
    auto m = read_release_manifest({{"version", c.version}, {"platforms", json::object()}});
    ASSERT_FALSE(m.ok()) << c.version;
    EXPECT_EQ(m.error().message, Version::parse(c.parsed).error().message);
  }
  // A relative URL is refused with Url::parse's own error text.
  auto relative = read(R"({"version": "1.0.0", "url": "/relative.tar.gz", "signature": "s"})");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message, Url::parse("/relative.tar.gz").error().message);
}

TEST(ManifestJsonTest, BoundsNestingBeforeParsing) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Exactly kMaxManifestDepth levels are accepted, and one more is refused.
  EXPECT_TRUE(parse_manifest_json(nested(kMaxManifestDepth)).ok());
  EXPECT_EQ(parse_manifest_json(nested(kMaxManifestDepth + 1)).error().message,
            "recursion limit exceeded");
  // A million unclosed braces are refused with the same depth message.
  EXPECT_EQ(parse_manifest_json(std::string(1'000'000, '{')).error().message,
            "recursion limit exceeded");
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_TRUE(parse_manifest_json(R"({"notes": "[[[[\"{{{{", "x": [[1]]})").ok());
  // The text is 12 bytes long, so the reported byte 13 lies just past its end, where a value was
  // expected.
  EXPECT_EQ(parse_manifest_json("{\"version\": ").error().message, "invalid JSON at byte 13");
  // 24e928 is beyond the range of a double.
  EXPECT_EQ(parse_manifest_json(R"({"n": 24e928})").error().message,
            "invalid JSON: a number is out of range");
}

}  // namespace
}  // namespace webshell::updater
