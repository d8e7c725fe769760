/*
 * Exercises download_update streaming a package from an HTTPS loopback server into a recording
 * sink while its events are collected, along with the events' JSON form and
 * parse_download_arguments. The fixture's serve must run before update, since the stored update's
 * download URL points at the current server. The tests compare the bytes received, the sequence of
 * Started, Progress and Finished events, the request headers and the error texts.
 */
#include "facilities/updater/download.hpp"

#include <gtest/gtest.h>

#include "updater/support/loopback_server.hpp"
#include "updater/support/test_pki.hpp"

namespace webshell::updater {
namespace {

using nlohmann::json;
using testing::Framing;
using testing::LoopbackServer;
using testing::Request;
using testing::Response;
using testing::test_pki;
using Kind = DownloadEvent::Kind;

// Keeps every piece it is given and the size of the largest one, and can refuse writes past a set
// total.
class RecordingSink : public PackageSink {
 public:
  Status write(std::span<const uint8_t> bytes) override {
    // A piece that would take the total past fail_after is refused whole and nothing of it is
    // kept. For example, with 10'000 bytes already held and fail_after at 15'000, a further
    // 10'000-byte piece fails.
    if (fail_after && received.size() + bytes.size() > *fail_after) return Error("No space left");
    largest_piece = std::max(largest_piece, bytes.size());
    received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return ok();
  }
  std::string received;
  size_t largest_piece = 0;
  std::optional<size_t> fail_after;
};

class DownloadTest : public ::testing::Test {
 protected:
  // Replaces any earlier server, so the stored update must be built after this call to point at
  // the new one.
  void serve(Response response) {
    server_ = std::make_unique<LoopbackServer>([response](const Request&) { return response; },
                                               test_pki().loopback);
  }

  // The default check header lets a test see whether headers from the check reach the download
  // request.
  StoredUpdate update(Headers check_headers = {{"X-Check", "1"}}) {
    StoredUpdate u;
    u.current_version = std::move(Version::parse("0.1.0")).value();
    u.version = std::move(Version::parse("0.2.0")).value();
    u.download_url = std::move(Url::parse(server_->url("/tamlo.tar.gz"))).value();
    u.signature = "c2ln";
    u.headers = std::move(check_headers);
    u.settings.extra_ca_file = test_pki().ca_certificate;
    u.bundle_location = "/opt/tamlo";
    return u;
  }

  // Arguments are parsed under the command name download, and every event is appended to events_
  // in the order it is emitted.
  Status download(const StoredUpdate& u, const json& args = json::object()) {
    auto options = parse_download_arguments(args, "download");
    EXPECT_TRUE(options.ok()) << options.error().message;
    return download_update(u, *options, "tamlo-desktop-updater/0.1.0", sink_,
                           [this](const DownloadEvent& e) { events_.push_back(e); });
  }

  std::vector<Kind> kinds() const {
    std::vector<Kind> out;
    for (const auto& e : events_) out.push_back(e.kind);
    return out;
  }
  // Also checks that every Progress event carries at least one byte.
  uint64_t progress_total() const {
    uint64_t total = 0;
    for (const auto& e : events_) {
      if (e.kind == Kind::kProgress) {
        EXPECT_GT(e.chunk_length, 0u);
        total += e.chunk_length;
      }
    }
    return total;
  }

  std::unique_ptr<LoopbackServer> server_;
  RecordingSink sink_;
  std::vector<DownloadEvent> events_;
};

TEST_F(DownloadTest, StreamsThePackageWithProgress) {
  // 300'000 bytes sent in 64 KiB pieces, so several Progress events are expected between Started
  // and Finished.
  const std::string body(300'000, 'p');
  Response r = Response::json(body);
  r.piece_size = 64 * 1024;
  serve(r);
  auto st = download(update());
  ASSERT_TRUE(st.ok()) << st.error().message;
  EXPECT_EQ(sink_.received, body);
  ASSERT_GE(events_.size(), 3u);
  // Started carries the declared content length and a chunk length of 0.
  EXPECT_EQ(events_.front(), (DownloadEvent{Kind::kStarted, 300'000u, 0}));
  EXPECT_EQ(events_.back().kind, Kind::kFinished);
  EXPECT_EQ(progress_total(), body.size());

  const Request req = server_->requests().at(0);
  EXPECT_EQ(req.header("x-check"), "1");
  // The download sends its own Accept for binary data in addition to the header from the check.
  EXPECT_EQ(req.header("accept"), "application/octet-stream");
  EXPECT_EQ(req.header("user-agent"), "tamlo-desktop-updater/0.1.0");
}

TEST_F(DownloadTest, KeepsMemoryFlatWhateverThePackageSize) {
  // Eight MiB ended by closing the connection, so no length is known in advance.
  Response r = Response::json(std::string(8 << 20, 'x'));
  r.framing = Framing::kClose;
  serve(r);
  ASSERT_TRUE(download(update()).ok());
  EXPECT_EQ(sink_.received.size(), size_t{8} << 20);
  // The sink never receives more than 256 KiB at once, however large the package is.
  EXPECT_LE(sink_.largest_piece, size_t{256} << 10);  // no piece larger than the receive buffer
}

TEST_F(DownloadTest, WithoutContentLengthStartedCarriesNull) {
  Response r = Response::json(std::string(5000, 'c'));
  // Chunked framing sends no Content-Length, so Started has no length.
  r.framing = Framing::kChunked;
  r.piece_size = 1000;
  serve(r);
  ASSERT_TRUE(download(update()).ok());
  EXPECT_EQ(events_.front(), (DownloadEvent{Kind::kStarted, std::nullopt, 0}));
  EXPECT_EQ(to_json(events_.front()),
            json::parse(R"({"event":"Started","data":{"contentLength":null}})"));
  EXPECT_EQ(progress_total(), 5000u);
  EXPECT_EQ(events_.back().kind, Kind::kFinished);
}

// With an empty body no Started or Progress event is sent, only Finished.
TEST_F(DownloadTest, AnEmptyBodyOnlyFinishes) {
  serve(Response::json(""));
  ASSERT_TRUE(download(update()).ok());
  EXPECT_EQ(kinds(), std::vector<Kind>{Kind::kFinished});
  EXPECT_TRUE(sink_.received.empty());
}

// Headers given to the download take the place of all the check's headers; unlike in a check,
// repeated names are all sent.
TEST_F(DownloadTest, GivenHeadersReplaceTheChecksAllKept) {
  serve(Response::json("x"));
  ASSERT_TRUE(
      download(update(), json::parse(R"({"headers": [["X-Token", "a"], ["x-token", "b"]]})")).ok());
  Request req = server_->requests().at(0);
  EXPECT_FALSE(req.has("x-check"));
  EXPECT_EQ(req.all("x-token"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(req.all("accept"), std::vector<std::string>{"application/octet-stream"});

  // An ACCEPT in any case takes the place of the default Accept.
  ASSERT_TRUE(download(update(), json::parse(R"({"headers": [["ACCEPT", "*/*"]]})")).ok());
  req = server_->requests().at(1);
  EXPECT_EQ(req.all("accept"), std::vector<std::string>{"*/*"});

  // Without `headers`, a check header naming Accept is kept as it is.
  ASSERT_TRUE(download(update({{"Accept", "application/json"}})).ok());
  EXPECT_EQ(server_->requests().at(2).all("accept"), std::vector<std::string>{"application/json"});
}

TEST_F(DownloadTest, ANon2xxAnswerFailsWithItsStatusLine) {
  struct Case {
    int status;
    std::optional<std::string> reason;
    const char* error;
  };
  // The reason phrase is the server's own when it sends one; without one, or with an empty one,
  // the standard phrase for the code is used.
  const Case cases[] = {
      {404, std::nullopt, "`Download request failed with status: 404 Not Found`"},
      {403, "Denied By Policy", "`Download request failed with status: 403 Denied By Policy`"},
      {502, "", "`Download request failed with status: 502 Bad Gateway`"},
  };
  for (const auto& c : cases) {
    Response r = Response::json("error page");
    r.status = c.status;
    r.reason = c.reason;
    serve(r);
    events_.clear();
    auto st = download(update());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().message, c.error);
    // A failed status produces no events and writes nothing to the sink.
    EXPECT_TRUE(events_.empty());
    EXPECT_TRUE(sink_.received.empty());
  }
}

TEST_F(DownloadTest, ABrokenBodyFailsWithoutFinished) {
  Response r = Response::json("partial");
  // Announces 100'000 bytes but sends only seven, so reading the body fails partway.
  r.declared_length = 100'000;
  serve(r);
  auto st = download(update());
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message.rfind("error reading response body for url (", 0), 0u)
      << st.error().message;
  // Finished is never sent after a failed read.
  EXPECT_NE(kinds().back(), Kind::kFinished);
}

TEST_F(DownloadTest, ASinkFailureStopsTheDownload) {
  Response r = Response::json(std::string(100'000, 'x'));
  r.piece_size = 10'000;
  serve(r);
  sink_.fail_after = 15'000;
  auto st = download(update());
  ASSERT_FALSE(st.ok());
  // The sink's own error text becomes the download's error unchanged.
  EXPECT_EQ(st.error().message, "No space left");
  EXPECT_NE(kinds().back(), Kind::kFinished);
}

TEST_F(DownloadTest, OnlyTheDownloadsOwnTimeLimitApplies) {
  Response r = Response::json("late");
  // The server waits 400 ms before answering, longer than the 100 ms limit below.
  r.delay = std::chrono::milliseconds(400);
  serve(r);
  ASSERT_TRUE(download(update()).ok());  // a stored update carries no limit
  auto st = download(update(), {{"timeout", 100}});
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("timed out"), std::string::npos) << st.error().message;
}

TEST_F(DownloadTest, RefusesAPackageRedirectToPlainHttp) {
  // Built without the test PKI, so this server speaks plain http.
  LoopbackServer plain([](const Request&) { return Response::json("evil"); });
  serve(Response::redirect(302, plain.url("/tamlo.tar.gz")));
  auto st = download(update());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().message.find("which does not use https"), std::string::npos);
  // The redirect is refused before the plain server is contacted, and no event is emitted.
  EXPECT_TRUE(plain.requests().empty());
  EXPECT_TRUE(events_.empty());
}

TEST(DownloadEventTest, SerialisesAsTheChannelExpects) {
  // Started and Progress carry a data object with contentLength or chunkLength; Finished has no
  // data member.
  EXPECT_EQ(to_json({Kind::kStarted, 42u, 0}),
            json::parse(R"({"event":"Started","data":{"contentLength":42}})"));
  EXPECT_EQ(to_json({Kind::kProgress, std::nullopt, 7}),
            json::parse(R"({"event":"Progress","data":{"chunkLength":7}})"));
  EXPECT_EQ(to_json({Kind::kFinished, std::nullopt, 0}), json::parse(R"({"event":"Finished"})"));
}

TEST(DownloadArgumentsTest, NamesTheCommandInTypeErrors) {
  struct Case {
    const char* args;
    const char* command;
    const char* error;
  };
  const Case cases[] = {
      {R"({"headers": "x"})", "download",
       "invalid args `headers` for command `download`: invalid type: string \"x\", expected a "
       "sequence"},
      {R"({"timeout": "1"})", "download_and_install",
       "invalid args `timeout` for command `download_and_install`: invalid type: string \"1\", "
       "expected u64"},
      {R"({"headers": [["", "v"]]})", "download", "invalid HTTP header name"},
      {R"({"headers": [["X", "\r"]]})", "download", "failed to parse header value"},
  };
  for (const auto& c : cases) {
    auto o = parse_download_arguments(json::parse(c.args), c.command);
    ASSERT_FALSE(o.ok()) << c.args;
    EXPECT_EQ(o.error().message, c.error);
  }
  // rid is accepted and ignored by the parser; a null headers argument leaves headers unset, so
  // the check's headers would be used.
  auto o = parse_download_arguments(json::parse(R"({"rid": 3, "headers": null, "timeout": 10})"),
                                    "download");
  ASSERT_TRUE(o.ok());
  EXPECT_FALSE(o->headers);
  EXPECT_EQ(o->timeout, std::chrono::milliseconds(10));
}

}  // namespace
}  // namespace webshell::updater
