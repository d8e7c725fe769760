/*
 * Tests the updater's HTTP client against in-process loopback servers and a test proxy, covering
 * header validation, the redirect-target rule, buffered and streaming GETs, TLS verification with
 * the test PKI, redirect following and proxy selection. The url, client and trusting_test_ca
 * helpers build each call's inputs, and every TEST_F starts from an environment with no proxy
 * variables, which the fixture's TearDown ensures. Each LoopbackServer records the requests it
 * received, so tests can check what was actually sent as well as what came back.
 */
#include "facilities/updater/http_client.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "updater/support/loopback_server.hpp"
#include "updater/support/test_pki.hpp"
#include "updater/support/test_proxy.hpp"

namespace webshell::updater {
namespace {

using testing::Framing;
using testing::LoopbackServer;
using testing::Request;
using testing::Response;
using testing::test_pki;

// Parses a URL literal written by the test itself; a parse failure is reported against the calling
// test with the offending text.
Url url(const std::string& text) {
  auto r = Url::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return std::move(r).value();
}

// With no arguments the client uses the system trust store, has no time limit and takes any proxy
// from the environment; the user agent string is the one SendsHeadersAndUserAgentAndReadsTheAnswer
// expects on the wire.
HttpClient client(TransportPolicy transport = {},
                  std::optional<std::chrono::milliseconds> timeout = std::nullopt,
                  std::optional<Url> proxy = std::nullopt) {
  auto r = HttpClient::create(
      {"tamlo-desktop-updater/0.1.0", timeout, std::move(proxy), std::move(transport)});
  EXPECT_TRUE(r.ok()) << r.error().message;
  return std::move(r).value();
}

// Adds the test CA file to the policy, so loopback TLS servers whose certificates that CA signed
// verify; without it they fail, as VerifiesServersAgainstTheTrustedCa shows.
TransportPolicy trusting_test_ca() {
  TransportPolicy p;
  p.extra_ca_file = test_pki().ca_certificate;
  return p;
}

// Some tests set proxy variables; none may leak into the next test.
class HttpClientTest : public ::testing::Test {
 protected:
  // Unsets every listed spelling whether or not the test set it; unsetenv on an absent variable
  // does nothing.
  void TearDown() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }
};

// Names must be tokens: empty, a space, a colon, CR LF, non-ASCII bytes and parentheses are all
// refused. Values are more lenient: empty, tab and UTF-8 bytes pass.
TEST(HeaderRulesTest, NamesAreTokensAndValuesAreVisibleText) {
  EXPECT_TRUE(is_valid_header_name("X-Custom_Header.1~"));
  for (const char* bad : {"", "Bad Name", "a:b", "a\r\nb", "ä", "(x)"}) {
    EXPECT_FALSE(is_valid_header_name(bad)) << bad;
  }
  for (const char* good : {"", "text/plain; q=1", "tab\there", "UTF-8 \xc3\xa4"}) {
    EXPECT_TRUE(is_valid_header_value(good)) << good;
  }
  // The explicit length 3 keeps the embedded NUL; built from the bare literal, the view would stop
  // before it.
  for (std::string_view bad : {std::string_view("a\r\nInjected: 1"), std::string_view("a\nb"),
                               std::string_view("a\0b", 3), std::string_view("\x7f")}) {
    EXPECT_FALSE(is_valid_header_value(bad));
  }
  // A bad name and a bad value are reported with different messages, and the first list shows a
  // good entry does not hide a later bad one.
  EXPECT_EQ(validate_headers({{"ok", "fine"}, {"bad name", "x"}}).error().message,
            "invalid HTTP header name");
  EXPECT_EQ(validate_headers({{"ok", "line\nbreak"}}).error().message,
            "failed to parse header value");
}

TEST(HeaderRulesTest, RedirectTargetsMustBeHttpsOrTheAllowedOrigin) {
  TransportPolicy strict;
  TransportPolicy loopback;
  loopback.allowed_insecure_origin = "http://127.0.0.1:47800";
  TransportPolicy insecure;
  insecure.allow_insecure_transport = true;
  struct Case {
    const char* target;
    bool strict, loopback, insecure;
  };
  // Columns give the expected answer under the strict, loopback-exception and insecure policies.
  // The exception matches the origin exactly: a different port or the host spelled as localhost is
  // refused, and non-http schemes are refused under every policy.
  const Case cases[] = {
      {"https://example.com/x", true, true, true},
      {"http://example.com/x", false, false, true},
      {"http://127.0.0.1:47800/pkg", false, true, true},
      {"http://127.0.0.1:47801/pkg", false, false, true},
      {"http://localhost:47800/pkg", false, false, true},
      {"ftp://example.com/x", false, false, false},
      {"file:///etc/passwd", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_allowed_redirect_target(strict, url(c.target)), c.strict) << c.target;
    EXPECT_EQ(is_allowed_redirect_target(loopback, url(c.target)), c.loopback) << c.target;
    EXPECT_EQ(is_allowed_redirect_target(insecure, url(c.target)), c.insecure) << c.target;
  }
}

// A repeated header name goes out as separate lines in the given order, and an empty value is
// still sent; no accept-encoding is added, so the body arrives as the server wrote it. The content
// length of 7 is the size of the JSON body.
TEST_F(HttpClientTest, SendsHeadersAndUserAgentAndReadsTheAnswer) {
  LoopbackServer server([](const Request&) { return Response::json(R"({"a":1})"); });
  auto r = client().get_buffered(url(server.url("/path?q=1")),
                                 {{"X-One", "1"}, {"X-Empty", ""}, {"X-One", "again"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->head.status, 200);
  EXPECT_EQ(r->head.status_text(), "200 OK");
  EXPECT_EQ(r->body, R"({"a":1})");
  EXPECT_EQ(r->head.content_length, 7u);
  EXPECT_EQ(*find_header(r->head.headers, "content-type"), "application/json");

  // at(0) throws if the server recorded no request, failing the test instead of reading past the
  // end.
  const Request req = server.requests().at(0);
  EXPECT_EQ(req.method, "GET");
  EXPECT_EQ(req.target, "/path?q=1");
  EXPECT_EQ(req.header("user-agent"), "tamlo-desktop-updater/0.1.0");
  EXPECT_EQ(req.all("x-one"), (std::vector<std::string>{"1", "again"}));
  EXPECT_TRUE(req.has("x-empty"));
  EXPECT_EQ(req.header("x-empty"), "");
  EXPECT_FALSE(req.has("accept-encoding"));
}

// Validation happens before any connection: the server records no request at all.
TEST_F(HttpClientTest, RefusesBadHeadersBeforeSending) {
  LoopbackServer server([](const Request&) { return Response::json("{}"); });
  EXPECT_EQ(
      client().get_buffered(url(server.url("/")), {{"X", "a\r\nInjected: yes"}}).error().message,
      "failed to parse header value");
  EXPECT_TRUE(server.requests().empty());
}

// A missing and an empty reason both fall back to the standard phrase for the code; 599 has no
// standard phrase, so only the number remains.
TEST_F(HttpClientTest, KeepsTheReasonPhraseOrFallsBackToTheStandardOne) {
  struct Case {
    int status;
    std::optional<std::string> reason;
    const char* expected;
  };
  const Case cases[] = {
      {404, std::nullopt, "404 Not Found"}, {404, "Nothing Here", "404 Nothing Here"},
      {404, "", "404 Not Found"},  // no phrase on the wire, as with HTTP/2
      {503, "", "503 Service Unavailable"}, {599, "", "599"},
  };
  for (const auto& c : cases) {
    LoopbackServer server([&](const Request&) {
      Response r = Response::status_only(c.status);
      r.reason = c.reason;
      return r;
    });
    auto r = client().get_buffered(url(server.url("/")), {});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->head.status_text(), c.expected);
  }
}

// Both framings deliver the full 1000 bytes in 300-byte pieces, yet content_length stays unset
// because no Content-Length header was sent.
TEST_F(HttpClientTest, ContentLengthIsKnownOnlyWhenSent) {
  for (Framing framing : {Framing::kChunked, Framing::kClose}) {
    LoopbackServer server([&](const Request&) {
      Response r = Response::json(std::string(1000, 'x'));
      r.framing = framing;
      r.piece_size = 300;
      return r;
    });
    auto r = client().get_buffered(url(server.url("/")), {});
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->body.size(), 1000u);
    EXPECT_EQ(r->head.content_length, std::nullopt);
  }
}

// Nothing listens on the unused port, so connecting fails; rfind(prefix, 0) == 0 checks that the
// message starts with the prefix naming the URL.
TEST_F(HttpClientTest, ConnectionFailuresNameTheUrl) {
  const std::string target = "http://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x";
  auto r = client().get_buffered(url(target), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("error sending request for url (" + target + "): ", 0), 0u)
      << r.error().message;
}

// The server declares 1000 bytes but sends 10, so the early end must come back as an error rather
// than a short body.
TEST_F(HttpClientTest, ABodyThatBreaksOffIsAReadError) {
  LoopbackServer server([](const Request&) {
    Response r = Response::json("0123456789");
    r.declared_length = 1000;
    return r;
  });
  auto r = client().get_buffered(url(server.url("/pkg")), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind(
                "error reading response body for url (" + server.url("/pkg") + "): ", 0),
            0u)
      << r.error().message;
}

// The 200 ms limit against a 3000 ms server delay, bounded by 2500 ms of wall time, shows the
// limit also covers waiting for the answer, not only connecting.
TEST_F(HttpClientTest, TheTimeLimitCoversTheWholeRequest) {
  LoopbackServer server([](const Request&) {
    Response r = Response::json("{}");
    r.delay = std::chrono::milliseconds(3000);
    return r;
  });
  const auto start = std::chrono::steady_clock::now();
  auto r = client({}, std::chrono::milliseconds(200)).get_buffered(url(server.url("/")), {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("error sending request for url"), std::string::npos);
  EXPECT_NE(r.error().message.find("timed out"), std::string::npos) << r.error().message;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// An error from on_body comes back unchanged as the result of get. After kSkip, get returns the
// head and on_body is never called.
TEST_F(HttpClientTest, ReaderErrorsAndSkipsEndTheTransfer) {
  LoopbackServer server([](const Request&) { return Response::json(std::string(100000, 'x')); });
  struct Failing : ResponseReader {
    Result<BodyAction> on_head(const ResponseHead&) override { return BodyAction::kRead; }
    Status on_body(std::span<const uint8_t>) override { return Error("disk full"); }
  } failing;
  EXPECT_EQ(client().get(url(server.url("/")), {}, failing).error().message, "disk full");

  struct Skipping : ResponseReader {
    Result<BodyAction> on_head(const ResponseHead&) override { return BodyAction::kSkip; }
    Status on_body(std::span<const uint8_t>) override {
      ADD_FAILURE() << "body delivered after a skip";
      return ok();
    }
  } skipping;
  auto head = client().get(url(server.url("/")), {}, skipping);
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 200);
}

// ---- TLS ----------------------------------------------------------------------------------------

TEST_F(HttpClientTest, VerifiesServersAgainstTheTrustedCa) {
  // The second constructor argument gives the server its TLS identity; the same server is then
  // reached once with the test CA trusted and once without.
  LoopbackServer server([](const Request&) { return Response::json("{}"); }, test_pki().loopback);
  auto trusted = client(trusting_test_ca()).get_buffered(url(server.url("/")), {});
  ASSERT_TRUE(trusted.ok()) << trusted.error().message;
  EXPECT_EQ(trusted->head.status, 200);

  // The system store does not know the test CA.
  auto untrusted = client().get_buffered(url(server.url("/")), {});
  ASSERT_FALSE(untrusted.ok());
  EXPECT_NE(untrusted.error().message.find("error sending request for url"), std::string::npos);
}

// wrong_host presents a certificate from the test CA issued for another host, and stranger a
// self-signed one. Each flag must relax only its own check: ignoring hostnames does not admit an
// unknown issuer.
TEST_F(HttpClientTest, DangerousSettingsRelaxOnlyWhatTheyName) {
  LoopbackServer wrong_host([](const Request&) { return Response::json("{}"); },
                            test_pki().other_host);
  LoopbackServer stranger([](const Request&) { return Response::json("{}"); },
                          test_pki().self_signed);

  TransportPolicy hostnames = trusting_test_ca();
  hostnames.accept_invalid_hostnames = true;
  TransportPolicy certs;
  certs.accept_invalid_certs = true;

  EXPECT_FALSE(client(trusting_test_ca()).get_buffered(url(wrong_host.url("/")), {}).ok());
  EXPECT_TRUE(client(hostnames).get_buffered(url(wrong_host.url("/")), {}).ok());
  EXPECT_FALSE(client(hostnames).get_buffered(url(stranger.url("/")), {}).ok());
  EXPECT_TRUE(client(certs).get_buffered(url(stranger.url("/")), {}).ok());
}

// The CA file is read when the client is built, so a missing file fails create rather than the
// first request.
TEST_F(HttpClientTest, MissingCaFileFailsWhenBuildingTheClient) {
  TransportPolicy p;
  p.extra_ca_file = "/nonexistent/ca.pem";
  auto r = HttpClient::create({"ua/1", std::nullopt, std::nullopt, p});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("error building HTTP client"), std::string::npos);
}

// ---- redirects ----------------------------------------------------------------------------------

TEST_F(HttpClientTest, FollowsRedirectsAndDropsCredentialsAcrossOrigins) {
  // The first hop is a same-origin relative 302; the second is a 308 to another server, whose
  // different port makes it another origin.
  LoopbackServer other([](const Request&) { return Response::json(R"("other")"); },
                       test_pki().loopback);
  LoopbackServer first(
      [&](const Request& req) {
        if (req.target == "/start") return Response::redirect(302, "/same");
        if (req.target == "/same") return Response::redirect(308, other.url("/final"));
        return Response::status_only(404);
      },
      test_pki().loopback);
  // Authorization must survive the same-origin hop and be dropped at the other origin, while
  // ordinary headers such as X-Keep travel on; head.url reports the final URL.
  auto r = client(trusting_test_ca())
               .get_buffered(url(first.url("/start")),
                             {{"Authorization", "Bearer secret"}, {"X-Keep", "1"}});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, R"("other")");
  EXPECT_EQ(r->head.url.href(), other.url("/final"));

  const auto hops = first.requests();
  ASSERT_EQ(hops.size(), 2u);
  EXPECT_EQ(hops[1].header("authorization"), "Bearer secret");  // same origin keeps it
  const Request last = other.requests().at(0);
  EXPECT_FALSE(last.has("authorization"));
  EXPECT_EQ(last.header("x-keep"), "1");
}

// An https page redirecting to plain http is refused before the plain server is contacted, and the
// error names both URLs.
TEST_F(HttpClientTest, RefusesARedirectThatDowngradesToHttp) {
  LoopbackServer plain([](const Request&) { return Response::json(R"("plain")"); });
  LoopbackServer secure([&](const Request&) { return Response::redirect(302, plain.url("/pkg")); },
                        test_pki().loopback);
  auto r = client(trusting_test_ca()).get_buffered(url(secure.url("/pkg")), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "error following redirect for url (" + secure.url("/pkg") +
                                   "): refused a redirect to " + plain.url("/pkg") +
                                   ", which does not use https");
  EXPECT_TRUE(plain.requests().empty());

  // The build's loopback exception admits exactly its own origin.
  TransportPolicy dev = trusting_test_ca();
  // Setting the exception to the plain server's origin lets the very same redirect through.
  dev.allowed_insecure_origin = plain.origin();
  auto allowed = client(dev).get_buffered(url(secure.url("/pkg")), {});
  ASSERT_TRUE(allowed.ok()) << allowed.error().message;
  EXPECT_EQ(allowed->body, R"("plain")");
}

// Plain http targets on this origin must be allowed for redirects to be followed at all; 11
// recorded requests mean the first request plus 10 followed redirects before giving up.
TEST_F(HttpClientTest, StopsARedirectLoop) {
  LoopbackServer server([](const Request&) { return Response::redirect(302, "/again"); });
  TransportPolicy p;
  p.allowed_insecure_origin = server.origin();
  auto r = client(p).get_buffered(url(server.url("/")), {});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("too many redirects"), std::string::npos);
  EXPECT_EQ(server.requests().size(), 11u);
}

// A 302 without Location is not followed; it is returned as the response itself.
TEST_F(HttpClientTest, ARedirectWithoutLocationIsTheAnswer) {
  LoopbackServer server([](const Request&) { return Response::status_only(302); });
  auto r = client().get_buffered(url(server.url("/")), {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->head.status_text(), "302 Found");
}

// ---- proxies ------------------------------------------------------------------------------------

TEST_F(HttpClientTest, TunnelsHttpsThroughTheGivenProxyAndKeepsTheServersStatusLine) {
  // For an https target the client tunnels through the proxy with CONNECT to host:port, and the
  // status line reported is the origin server's, not the proxy's.
  testing::TestProxy proxy("{}");
  LoopbackServer server(
      [](const Request&) {
        Response r = Response::status_only(404);
        r.reason = "Gone Fishing";
        return r;
      },
      test_pki().loopback);
  auto r = client(trusting_test_ca(), std::nullopt, url(proxy.url()))
               .get_buffered(url(server.url("/pkg")), {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->head.status_text(),
            "404 Gone Fishing");  // not the proxy's "200 Connection established"
  EXPECT_EQ(proxy.request_lines().at(0),
            "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1");
}

// The explicitly given proxy wins even though no_proxy excludes every host; the request line uses
// the absolute URL, and the .invalid host never resolves, so the answer can only come from the
// proxy.
TEST_F(HttpClientTest, TheGivenProxyOverridesTheEnvironmentsExclusions) {
  testing::TestProxy proxy(R"("from proxy")");
  setenv("no_proxy", "*", 1);
  auto r =
      client({}, std::nullopt, url(proxy.url())).get_buffered(url("http://updates.invalid/x"), {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, R"("from proxy")");
  EXPECT_EQ(proxy.request_lines().at(0), "GET http://updates.invalid/x HTTP/1.1");
}

// With no proxy argument the http_proxy variable routes the request; TearDown removes it
// afterwards.
TEST_F(HttpClientTest, WithoutAProxyArgumentTheEnvironmentDecides) {
  testing::TestProxy proxy(R"("from env proxy")");
  setenv("http_proxy", proxy.url().c_str(), 1);
  auto r = client().get_buffered(url("http://updates.invalid/y"), {});
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ(r->body, R"("from env proxy")");
}

}  // namespace
}  // namespace webshell::updater
