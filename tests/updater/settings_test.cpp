/*
 * Checks parse_updater_settings against literal JSON settings objects: which keys it reads and in
 * which spellings, when it rejects endpoints that are not https, and the exact error text it gives
 * for malformed input. Each case parses a literal with json::parse and passes an optional allowed
 * insecure origin as the second argument. Results are checked through ok(), error().message, the
 * parsed fields and the TransportPolicy that transport() derives from them.
 */
#include "facilities/updater/settings.hpp"

#include <gtest/gtest.h>

namespace webshell::updater {
namespace {

using nlohmann::json;

// The single message expected for every endpoint rejected for its scheme, whether that scheme is
// plain http, upper-case HTTP or ftp.
constexpr const char* kInsecure =
    "The configured updater endpoint must use a secure protocol like `https`.";

TEST(UpdaterSettingsTest, ReadsEveryKeyInBothSpellingsAndIgnoresOthers) {
  // The object mixes camelCase and kebab-case keys, and the unknown keys active and dialog must
  // not cause an error.
  auto s = parse_updater_settings(json::parse(R"({
      "active": true, "dialog": false,
      "endpoints": ["https://tamlo.app/api/updates/{{target}}/{{current_version}}"],
      "pubkey": "",
      "dangerousAcceptInvalidCerts": true,
      "dangerous-accept-invalid-hostnames": true})"),
                                  std::nullopt);
  ASSERT_TRUE(s.ok()) << s.error().message;
  ASSERT_EQ(s->endpoints.size(), 1u);
  // The URL parser returns the placeholder braces percent-encoded, so href() is compared with %7B
  // and %7D in place of each brace.
  EXPECT_EQ(s->endpoints[0].href(),
            "https://tamlo.app/api/updates/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D");
  EXPECT_EQ(s->pubkey, "");
  // The input never sets this flag, so it keeps its default of false.
  EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
  EXPECT_TRUE(s->dangerous_accept_invalid_certs);
  EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
  // transport() carries the two certificate and hostname flags over, and insecure transport stays
  // off because its flag was never set.
  const TransportPolicy p = s->transport();
  EXPECT_TRUE(p.accept_invalid_certs);
  EXPECT_TRUE(p.accept_invalid_hostnames);
  EXPECT_FALSE(p.allow_insecure_transport);
}

TEST(UpdaterSettingsTest, EndpointsMustBeHttpsUnlessAnExceptionApplies) {
  // The origin passed as the exception: only an endpoint on exactly this scheme, host and port may
  // use http, as the cases below show.
  const std::optional<std::string> dev_origin = "http://127.0.0.1:47800/";
  struct Case {
    const char* settings;
    std::optional<std::string> allowed_origin;
    const char* error;  // nullptr: accepted
  };
  const Case cases[] = {
      {R"({"pubkey":"","endpoints":["https://a.example/u"]})", std::nullopt, nullptr},
      {R"({"pubkey":"","endpoints":["https://a.example/u","http://a.example/u"]})", std::nullopt,
       kInsecure},
      {R"({"pubkey":"","endpoints":["HTTP://a.example/u"]})", std::nullopt, kInsecure},
      {R"({"pubkey":"","endpoints":["ftp://a.example/u"]})", std::nullopt, kInsecure},
      {R"({"pubkey":"","endpoints":["http://127.0.0.1:47800/api"]})", std::nullopt, kInsecure},
      {R"({"pubkey":"","endpoints":["http://127.0.0.1:47800/api"]})", dev_origin, nullptr},
      {R"({"pubkey":"","endpoints":["http://127.0.0.1:47801/api"]})", dev_origin, kInsecure},
      {R"({"pubkey":"","endpoints":["http://localhost:47800/api"]})", dev_origin, kInsecure},
      {R"({"pubkey":"","endpoints":["http://a.example/u"],
           "dangerousInsecureTransportProtocol":true})",
       std::nullopt, nullptr},
      {R"({"pubkey":"","endpoints":["http://a.example/u"],
           "dangerous-insecure-transport-protocol":true})",
       std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    auto s = parse_updater_settings(json::parse(c.settings), c.allowed_origin);
    // A null error means the case must be accepted; each failure streams the settings text so the
    // failing case can be found.
    if (c.error) {
      ASSERT_FALSE(s.ok()) << c.settings;
      EXPECT_EQ(s.error().message, c.error) << c.settings;
    } else {
      EXPECT_TRUE(s.ok()) << c.settings << ": " << s.error().message;
    }
  }
}

TEST(UpdaterSettingsTest, ReportsMalformedSettings) {
  struct Case {
    const char* settings;
    const char* error;
  };
  // Each input must fail with exactly this message; the duplicate case names the camelCase
  // spelling even though both spellings were given.
  const Case cases[] = {
      {R"({"endpoints":[]})", "missing field `pubkey`"},
      {R"({"pubkey":5})", "invalid type: integer `5`, expected a string"},
      {R"({"pubkey":"","endpoints":"https://a"})",
       "invalid type: string \"https://a\", expected a sequence"},
      {R"({"pubkey":"","endpoints":[1]})", "invalid type: integer `1`, expected a string"},
      {R"({"pubkey":"","dangerousAcceptInvalidCerts":"yes"})",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"pubkey":"","dangerousAcceptInvalidCerts":true,"dangerous-accept-invalid-certs":true})",
       "duplicate field `dangerousAcceptInvalidCerts`"},
      {R"([])", "invalid type: sequence, expected a map"},
  };
  for (const auto& c : cases) {
    auto s = parse_updater_settings(json::parse(c.settings), std::nullopt);
    ASSERT_FALSE(s.ok()) << c.settings;
    EXPECT_EQ(s.error().message, c.error);
  }
  // An unparsable endpoint surfaces the URL parser's own error, so the expected text is taken from
  // Url::parse rather than written out.
  auto bad_url = parse_updater_settings(json::parse(R"({"pubkey":"","endpoints":["not a url"]})"),
                                        std::nullopt);
  ASSERT_FALSE(bad_url.ok());
  EXPECT_EQ(bad_url.error().message, Url::parse("not a url").error().message);
}

TEST(UpdaterSettingsTest, TheAllowedOriginMustBePlainHttp) {
  // An https allowed origin is refused outright, even when no endpoints are configured.
  EXPECT_FALSE(
      parse_updater_settings(json::parse(R"({"pubkey":""})"), std::string("https://127.0.0.1:1"))
          .ok());
  auto s = parse_updater_settings(json::parse(R"({"pubkey":""})"),
                                  std::string("http://127.0.0.1:47800"));
  ASSERT_TRUE(s.ok());
  // The origin is kept exactly as given, with no trailing slash added.
  EXPECT_EQ(s->transport().allowed_insecure_origin, "http://127.0.0.1:47800");
}

}  // namespace
}  // namespace webshell::updater
