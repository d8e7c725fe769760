/*
 * Drives check_for_update against HTTPS loopback servers whose certificates come from the test
 * PKI, and also tests parse_check_arguments on its own. Each test builds a CheckEnvironment from a
 * list of origins, parses the page's arguments and runs the check. It then reads the stored
 * update, the error text or the requests each server received. Together the cases fix the order in
 * which endpoints are tried, which failure is reported, how versions and platform entries are
 * chosen, and what the check keeps for the later download.
 */
#include "facilities/updater/check.hpp"

#include <gtest/gtest.h>

#include "updater/support/loopback_server.hpp"
#include "updater/support/test_pki.hpp"
#include "updater/support/test_proxy.hpp"

namespace webshell::updater {
namespace {

using nlohmann::json;
using testing::LoopbackServer;
using testing::Request;
using testing::Response;
using testing::test_pki;

// The platform entry keys a check looks for are built from these three parts, e.g. kLinux gives
// linux-x86_64-app first and then linux-x86_64.
const UpdateTarget kLinux{"linux", "x86_64", "app"};
const UpdateTarget kMac{"darwin", "aarch64", "app"};

// For texts the test knows are valid; the result is unwrapped without checking it.
Url url(const std::string& text) { return std::move(Url::parse(text)).value(); }
Version version(const char* text) { return std::move(Version::parse(text)).value(); }

// platform_keys is a comma-separated list of JSON strings, wrapped in brackets and parsed as an
// array. For example R"("a", "b")" yields entries a and b. Each entry's url and signature end in
// its key, so a test can tell from the download URL which entry the check picked. The default key
// matches kLinux.
std::string manifest(const char* version, const char* platform_keys = R"("linux-x86_64-app")") {
  json platforms = json::object();
  for (const auto& key : json::parse(std::string("[") + platform_keys + "]")) {
    platforms[key.get<std::string>()] = {{"url", "https://cdn.example/" + key.get<std::string>()},
                                         {"signature", "sig-" + key.get<std::string>()}};
  }
  return json{{"version", version}, {"platforms", platforms}}.dump();
}

// An HTTPS server that answers every request with the same response.
std::unique_ptr<LoopbackServer> serving(Response response) {
  // The lambda holds its own copy of the response and returns it for every request, so one server
  // can be asked any number of times.
  return std::make_unique<LoopbackServer>([response](const Request&) { return response; },
                                          test_pki().loopback);
}

// An https origin on a port reported as unused, so connecting to it fails with a send error.
std::string unreachable() { return "https://127.0.0.1:" + std::to_string(testing::unused_port()); }

class CheckTest : public ::testing::Test {
 protected:
  // Endpoints are origins; the template path is appended.
  CheckEnvironment environment(const std::vector<std::string>& origins,
                               const char* current = "0.1.0",
                               const UpdateTarget& platform = kLinux) {
    // Each origin gets the same template path, so the expected request target is
    // /api/updates/<os>/<version>.
    CheckEnvironment env;
    for (const auto& origin : origins) {
      env.settings.endpoints.push_back(url(origin + "/api/updates/{{target}}/{{current_version}}"));
    }
    // Lets the check trust the loopback servers' certificates, which are issued by the test PKI's
    // CA.
    env.settings.extra_ca_file = test_pki().ca_certificate;
    env.current_version = version(current);
    env.platform = platform;
    // Without a bundle location the check fails before sending anything, as SetUpFailuresComeFirst
    // shows.
    env.bundle_location = "/opt/tamlo";
    env.user_agent = "tamlo-desktop-updater/0.1.0";
    return env;
  }

  Result<std::optional<StoredUpdate>> check(const CheckEnvironment& env,
                                            const json& args = json::object()) {
    // An empty argument object leaves every option at its default: no headers, no timeout, no
    // proxy, no target and downgrades refused.
    auto options = parse_check_arguments(args);
    EXPECT_TRUE(options.ok()) << options.error().message;
    return check_for_update(env, *options);
  }
};

// Follows one successful check through every field of the stored update, the request the server
// received and the description handed to the page.
TEST_F(CheckTest, FindsAnUpdateAndKeepsEverythingTheDownloadNeeds) {
  const std::string body =
      json{{"version", "v1.2.0"},
           {"notes", "New things"},
           {"pub_date", "2024-05-01T10:00:00.500+02:00"},
           {"extra", {{"kept", true}}},
           {"platforms",
            {{"linux-x86_64-app",
              {{"url", "https://cdn.example/tamlo.tar.gz"}, {"signature", "c2ln"}}}}}}
          .dump();
  auto server = serving(Response::json(body));
  CheckEnvironment env = environment({server->origin()}, "1.1.9");
  // Headers arrive as a list of name and value pairs; the timeout is in milliseconds.
  auto r = check(env, json::parse(R"({"headers": [["X-Channel", "beta"]], "timeout": 5000})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  const StoredUpdate& u = **r;
  EXPECT_EQ(u.current_version.to_string(), "1.1.9");
  EXPECT_EQ(u.version.to_string(), "1.2.0");
  // The date is rewritten in a normalised form: the fraction .500 becomes .5 while the offset is
  // kept.
  EXPECT_EQ(u.date, "2024-05-01T10:00:00.5+02:00");
  EXPECT_EQ(u.notes, "New things");
  // The whole manifest is kept, including the unknown extra member.
  EXPECT_EQ(u.raw_json, json::parse(body));
  EXPECT_EQ(u.download_url.href(), "https://cdn.example/tamlo.tar.gz");
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.headers, (Headers{{"X-Channel", "beta"}}));  // without the added Accept
  EXPECT_EQ(u.bundle_location, "/opt/tamlo");
  EXPECT_FALSE(u.proxy);
  EXPECT_EQ(u.settings.extra_ca_file, env.settings.extra_ca_file);
  // The stored update carries no timeout, so a later download is limited only by its own
  // arguments.
  EXPECT_FALSE(u.timeout);  // the check's limit does not carry over

  const Request req = server->requests().back();
  // Placeholders are filled from the environment: the operating system of kLinux and the current
  // version 1.1.9.
  EXPECT_EQ(req.target, "/api/updates/linux/1.1.9");
  // Header names are looked up in lowercase here, whatever case the check sent them in.
  EXPECT_EQ(req.header("accept"), "application/json");
  EXPECT_EQ(req.header("x-channel"), "beta");
  EXPECT_EQ(req.header("user-agent"), "tamlo-desktop-updater/0.1.0");

  // The description exposes the given rid, both versions, the date, the notes as body and the raw
  // manifest, but not the download URL or signature.
  EXPECT_EQ(describe_update(u, 7), (json{{"rid", 7},
                                         {"currentVersion", "1.1.9"},
                                         {"version", "1.2.0"},
                                         {"date", "2024-05-01T10:00:00.5+02:00"},
                                         {"body", "New things"},
                                         {"rawJson", json::parse(body)}}));
}

TEST_F(CheckTest, AsksThroughTheGivenProxyAndKeepsItForTheDownload) {
  auto server = serving(Response::json(manifest("1.0.0")));
  testing::TestProxy proxy("{}");
  // The proxy is given as a check argument, not in the settings.
  auto r = check(environment({server->origin()}), {{"proxy", proxy.url()}});
  ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "" : r.error().message);
  // The proxy URL comes back normalised with a trailing slash.
  EXPECT_EQ((*r)->proxy->href(), proxy.url() + "/");
  // The first line the proxy receives is a CONNECT to the loopback server's host and port, so the
  // HTTPS request is tunnelled through it.
  EXPECT_EQ(proxy.request_lines().at(0),
            "CONNECT 127.0.0.1:" + std::to_string(server->port()) + " HTTP/1.1");
}

// The helper's manifest has neither a date nor notes, and both are described as JSON null rather
// than being left out.
TEST_F(CheckTest, DescribesMissingDatesAndNotesAsNull) {
  auto server = serving(Response::json(manifest("1.0.0")));
  auto r = check(environment({server->origin()}));
  ASSERT_TRUE(r.ok() && r->has_value()) << (r.ok() ? "" : r.error().message);
  const json d = describe_update(**r, 1);
  EXPECT_TRUE(d["date"].is_null());
  EXPECT_TRUE(d["body"].is_null());
}

// A 204 answer ends the check with no update; the second endpoint is never asked even though it
// offers a newer version.
TEST_F(CheckTest, NoContentStopsAtOnce) {
  auto first = serving(Response::status_only(204));
  auto second = serving(Response::json(manifest("9.0.0")));
  auto r = check(environment({first->origin(), second->origin()}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(second->requests().empty());
}

// A connection failure on one endpoint does not stop the check from trying the next one.
TEST_F(CheckTest, AnUnreachableEndpointIsForgottenWhenALaterOneAnswers) {
  auto second = serving(Response::json(manifest("1.0.0")));
  auto r = check(environment({unreachable(), second->origin()}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ((*r)->version.to_string(), "1.0.0");
}

// The send error from the first endpoint is kept and reported even though the second endpoint
// answered, because a 404 does not replace it.
TEST_F(CheckTest, TheRememberedConnectionErrorOutranksALaterNotFound) {
  auto second = serving(Response::status_only(404));
  const std::string first = unreachable();
  auto r = check(environment({first, second->origin()}));
  ASSERT_FALSE(r.ok());
  // An rfind at position 0 only matches at the start, so this checks that the message begins with
  // the quoted text, which names the full request URL.
  EXPECT_EQ(r.error().message.rfind(
                "error sending request for url (" + first + "/api/updates/linux/0.1.0): ", 0),
            0u)
      << r.error().message;
  // The second endpoint was still asked once before the remembered error was returned.
  EXPECT_EQ(second->requests().size(), 1u);
}

// When every endpoint answers with a non-2xx status and nothing else went wrong, the result is
// this fixed text, without any status code.
TEST_F(CheckTest, EveryEndpointAnsweringNon2xxFailsWithTheGenericText) {
  auto a = serving(Response::status_only(404));
  auto b = serving(Response::status_only(500));
  auto r = check(environment({a->origin(), b->origin()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "Could not fetch a valid release JSON from the remote");
}

// A body that cannot be decoded as JSON ends the check at once with a decoding error naming the
// URL, and no later endpoint is tried.
TEST_F(CheckTest, ABodyThatIsNotJsonStopsTheCheck) {
  auto first = serving(Response::json("<html>"));
  auto second = serving(Response::json(manifest("1.0.0")));
  auto r = check(environment({first->origin(), second->origin()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("error decoding response body for url (" + first->origin() +
                                        "/api/updates/linux/0.1.0)",
                                    0),
            0u)
      << r.error().message;
  EXPECT_TRUE(second->requests().empty());
}

// A manifest that parses as JSON but lacks a version is remembered as the error; a later 404 does
// not replace it, but a later valid manifest makes the check succeed.
TEST_F(CheckTest, AnInvalidManifestIsRememberedUntilAValidOneArrives) {
  auto invalid = serving(Response::json(R"({"platforms": {}})"));
  auto missing = serving(Response::status_only(404));
  auto valid = serving(Response::json(manifest("1.0.0")));

  auto r = check(environment({invalid->origin(), missing->origin()}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "missing field `version`");

  r = check(environment({invalid->origin(), valid->origin()}));
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(r->has_value());
}

// A leading v is accepted on the offered version. Build metadata is ordered, so 0.1.0+2 is newer
// than 0.1.0+1 and 0.1.0+1 is newer than 0.1.0. A prerelease such as 0.1.0-beta is older than
// 0.1.0. With downgrades allowed, every different version in these cases counts as an update and
// an equal one does not.
TEST_F(CheckTest, DecidesByVersionOrder) {
  struct Case {
    const char* current;
    const char* offered;
    bool allow_downgrades;
    bool update;
  };
  const Case cases[] = {
      {"1.1.9", "v1.2.0", false, true},      {"0.1.0+1", "0.1.0+2", false, true},
      {"0.1.0", "0.1.0+1", false, true},     {"0.1.0+2", "0.1.0+1", false, false},
      {"0.1.0", "0.1.0-beta", false, false}, {"0.1.0", "0.1.0", false, false},
      {"0.2.0", "0.1.0", false, false},      {"0.2.0", "0.1.0", true, true},
      {"0.1.0", "0.1.0", true, false},       {"0.1.0", "0.1.0+1", true, true},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh server, so no request from an earlier case is seen.
    auto server = serving(Response::json(manifest(c.offered)));
    auto r = check(environment({server->origin()}, c.current),
                   {{"allowDowngrades", c.allow_downgrades}});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->has_value(), c.update) << c.current << " -> " << c.offered;
  }
}

// Without a target, the entry named os-arch-bundle is preferred and os-arch is the fallback; the
// error lists both in that order. A given target is the only key looked up, and its error names
// just that key.
TEST_F(CheckTest, PicksThePlatformPackage) {
  struct Case {
    UpdateTarget platform;
    const char* keys;
    std::optional<std::string> target;
    const char* chosen;  // nullptr: fails with `error`
    const char* error;
  };
  const Case cases[] = {
      {kMac, R"("darwin-aarch64")", std::nullopt, "darwin-aarch64", nullptr},
      {kMac, R"("darwin-aarch64", "darwin-aarch64-app")", std::nullopt, "darwin-aarch64-app",
       nullptr},
      {kMac, R"("linux-x86_64-app")", std::nullopt, nullptr,
       "None of the fallback platforms `[\"darwin-aarch64-app\", \"darwin-aarch64\"]` were found "
       "in the response `platforms` object"},
      {kLinux, R"("linux-x86_64")", std::nullopt, "linux-x86_64", nullptr},
      {kLinux, R"("darwin-aarch64")", std::nullopt, nullptr,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in "
       "the response `platforms` object"},
      {kLinux, R"("linux-x86_64-app", "beta")", "beta", "beta", nullptr},
      {kLinux, R"("linux-x86_64-app")", "beta", nullptr,
       "the platform `beta` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    // Version 9.0.0 is newer than 0.1.0 in every case, so the outcome depends only on the platform
    // entries.
    auto server = serving(Response::json(manifest("9.0.0", c.keys)));
    json args = json::object();
    if (c.target) args["target"] = *c.target;
    auto r = check(environment({server->origin()}, "0.1.0", c.platform), args);
    if (c.chosen) {
      ASSERT_TRUE(r.ok() && r->has_value()) << c.keys << ": " << (r.ok() ? "" : r.error().message);
      // The helper's URLs and signatures end in the entry's key, which identifies the chosen
      // entry.
      EXPECT_EQ((*r)->download_url.href(), std::string("https://cdn.example/") + c.chosen);
      EXPECT_EQ((*r)->signature, std::string("sig-") + c.chosen);
    } else {
      ASSERT_FALSE(r.ok()) << c.keys;
      EXPECT_EQ(r.error().message, c.error);
    }
    // The caller's target also replaces the operating system in the request.
    EXPECT_EQ(server->requests().at(0).target,
              "/api/updates/" + c.target.value_or(c.platform.os) + "/0.1.0");
  }
}

// The offered 0.0.1 is older than the current version, yet the check fails on the missing entry
// instead of reporting no update.
TEST_F(CheckTest, AMissingPlatformFailsEvenWhenTheVersionIsNotNewer) {
  auto server = serving(Response::json(manifest("0.0.1", R"("windows-x86_64")")));
  auto r = check(environment({server->origin()}));
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("None of the fallback platforms"), std::string::npos);
}

// A manifest without a platforms object supplies the url and signature at the top level, and these
// are used on any platform.
TEST_F(CheckTest, UsesTheTopLevelPackageWithoutPlatforms) {
  auto server = serving(Response::json(
      R"({"version": "2.0.0", "url": "https://cdn.example/any.tar.gz", "signature": "top"})"));
  auto r = check(environment({server->origin()}, "0.1.0", kMac));
  ASSERT_TRUE(r.ok() && r->has_value());
  EXPECT_EQ((*r)->download_url.href(), "https://cdn.example/any.tar.gz");
  EXPECT_EQ((*r)->signature, "top");
}

// A 204 answer is enough here, because only the request the server received is examined.
TEST_F(CheckTest, SendsBuildMetadataEncodedAndAnAcceptOnlyWhenMissing) {
  auto server = serving(Response::status_only(204));
  auto r = check(environment({server->origin()}, "0.1.0+build.5"),
                 json::parse(R"({"headers": [["accept", "application/vnd.tamlo+json"]]})"));
  ASSERT_TRUE(r.ok()) << r.error().message;
  const Request req = server->requests().at(0);
  // The plus sign of the build metadata is sent as %2B, so the server does not read it as a space.
  EXPECT_EQ(req.target, "/api/updates/linux/0.1.0%2Bbuild.5");
  // A caller's accept header, in any case, takes the place of the default one, so exactly one
  // Accept is sent.
  EXPECT_EQ(req.all("accept"), (std::vector<std::string>{"application/vnd.tamlo+json"}));
}

TEST_F(CheckTest, SetUpFailuresComeFirst) {
  CheckEnvironment none = environment({});
  // With no endpoints the check fails with this text before any request is made.
  EXPECT_EQ(check(none).error().message, "Updater does not have any endpoints set.");
  CheckEnvironment nowhere = environment({unreachable()});
  nowhere.bundle_location.reset();
  // The endpoint is unreachable, yet the bundle text is reported rather than a send error, so the
  // bundle location is checked before any request goes out.
  EXPECT_EQ(check(nowhere).error().message, "Failed to determine updater package extract path.");
}

// The unknown argument is ignored and does not cause an error.
TEST(CheckArgumentsTest, ReadsAndValidatesEachArgument) {
  auto o = parse_check_arguments(
      {{"headers", json::parse(R"([["X-A", "1"], ["x-a", "2"], ["X-B", "3"]])")},
       {"timeout", 1500},
       {"proxy", "http://proxy.example:3128"},
       {"target", "beta"},
       {"allowDowngrades", true},
       {"unknown", 1}});
  ASSERT_TRUE(o.ok()) << o.error().message;
  // Header names are matched without regard to case, so x-a replaces the value given earlier for
  // X-A.
  EXPECT_EQ(o->headers, (Headers{{"X-A", "2"}, {"X-B", "3"}}));  // a later pair replaces
  EXPECT_EQ(o->timeout, std::chrono::milliseconds(1500));
  // Like a check's proxy, the parsed proxy is normalised with a trailing slash.
  EXPECT_EQ(o->proxy->href(), "http://proxy.example:3128/");
  EXPECT_EQ(o->target, "beta");
  EXPECT_EQ(o->downgrades, Downgrades::kAllow);

  // A null headers or timeout argument counts as absent, and downgrades stay refused when
  // allowDowngrades is not given.
  auto empty = parse_check_arguments({{"headers", nullptr}, {"timeout", nullptr}});
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->headers.empty());
  EXPECT_FALSE(empty->timeout);
  EXPECT_EQ(empty->downgrades, Downgrades::kRefuse);
}

// Type errors name the argument and the command check; invalid header names and values give bare
// texts without that prefix.
TEST(CheckArgumentsTest, ReportsBadArguments) {
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"headers": {"X": "1"}})",
       "invalid args `headers` for command `check`: invalid type: map, expected a sequence"},
      {R"({"headers": [["X"]]})",
       "invalid args `headers` for command `check`: invalid length 1, expected a tuple of size 2"},
      {R"({"headers": [["X", 1]]})",
       "invalid args `headers` for command `check`: invalid type: integer `1`, expected a string"},
      {R"({"timeout": -1})",
       "invalid args `timeout` for command `check`: invalid value: integer "
       "`-1`, expected u64"},
      {R"({"timeout": 1.5})",
       "invalid args `timeout` for command `check`: invalid type: floating "
       "point `1.5`, expected u64"},
      {R"({"proxy": 3})",
       "invalid args `proxy` for command `check`: invalid type: integer `3`, expected a string"},
      {R"({"target": true})",
       "invalid args `target` for command `check`: invalid type: boolean `true`, expected a "
       "string"},
      {R"({"allowDowngrades": "yes"})",
       "invalid args `allowDowngrades` for command `check`: "
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"headers": [["Bad Name", "1"]]})", "invalid HTTP header name"},
      {R"({"headers": [["X", "a\nb"]]})", "failed to parse header value"},
      // Types are checked for every argument before any value is applied.
      {R"({"headers": [["Bad Name", "1"]], "timeout": "soon"})",
       "invalid args `timeout` for command `check`: invalid type: string \"soon\", expected u64"},
  };
  for (const auto& c : cases) {
    auto o = parse_check_arguments(json::parse(c.args));
    ASSERT_FALSE(o.ok()) << c.args;
    EXPECT_EQ(o.error().message, c.error);
  }
  // A proxy text that is not a URL fails with exactly the error Url::parse gives for it.
  auto bad_proxy = parse_check_arguments({{"proxy", "not a url"}});
  ASSERT_FALSE(bad_proxy.ok());
  EXPECT_EQ(bad_proxy.error().message, Url::parse("not a url").error().message);
}

}  // namespace
}  // namespace webshell::updater
