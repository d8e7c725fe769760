#pragma once
// The update client's HTTP transport over libcurl: GET only, TLS verified against the system trust
// store, redirects followed by hand so that each hop passes our transport policy, and the body
// handed on piece by piece so that nothing forces a whole package into memory.
//
// An HttpClient is cheap and not shared between threads: each check and each download builds its
// own. Every call blocks the calling (worker) thread until the transfer ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/url.hpp"
#include "webshell/result.hpp"

namespace webshell::updater {

// Request or response headers in order, repeated names kept.
using Headers = std::vector<std::pair<std::string, std::string>>;

// HTTP header names are tokens; values are visible bytes, spaces and tabs (no CR, LF, NUL or DEL).
bool is_valid_header_name(std::string_view name);
bool is_valid_header_value(std::string_view value);
// The first bad pair fails with "invalid HTTP header name" or "failed to parse header value".
[[nodiscard]] Status validate_headers(const Headers& headers);
// Header names compare without regard to ASCII case.
bool header_names_equal(std::string_view a, std::string_view b);
// ASCII case-insensitive lookup of the first header with this name.
const std::string* find_header(const Headers& headers, std::string_view name);

// "name/version", the User-Agent product token.
std::string user_agent(std::string_view product, std::string_view version);

// How far the transport may trust peers. The defaults are the safe ones.
struct TransportPolicy {
  bool accept_invalid_certs = false;      // dangerousAcceptInvalidCerts -> no peer verification
  bool accept_invalid_hostnames = false;  // dangerousAcceptInvalidHostnames -> no host check
  bool allow_insecure_transport = false;  // dangerousInsecureTransportProtocol -> http anywhere
  // The one plain-http origin that a dev or test build may use (for example
  // "http://127.0.0.1:47800"), or none.
  std::optional<std::string> allowed_insecure_origin;
  // Trust only this PEM file instead of the system store (tests with their own CA).
  std::optional<std::filesystem::path> extra_ca_file;
};

// Whether a redirect may lead to `url`: https always; plain http only when the policy allows
// insecure transport or `url` is within the allowed insecure origin; nothing else.
bool is_allowed_redirect_target(const TransportPolicy& policy, const Url& url);

struct HttpClientOptions {
  std::string user_agent;
  std::optional<std::chrono::milliseconds> timeout;  // whole request, redirects included
  std::optional<Url> proxy;  // all schemes; none: libcurl's discovery from the environment
  TransportPolicy transport;
};

// The head of the final response (after redirects).
struct ResponseHead {
  Url url;  // the address that answered
  long status = 0;
  std::string reason;  // from the status line, or the standard phrase when it had none
  Headers headers;
  std::optional<uint64_t> content_length;

  bool is_success() const { return status >= 200 && status <= 299; }
  // "404 Not Found"; just the code when there is no phrase at all.
  std::string status_text() const;
};

enum class BodyAction { kRead, kSkip };

// Receives one response. `on_head` sees the final response before any of its body, and says
// whether the body is wanted; `on_body` then gets each non-empty piece in order. An error from
// either ends the transfer and becomes the result of the request.
class ResponseReader {
 public:
  virtual ~ResponseReader() = default;
  [[nodiscard]] virtual Result<BodyAction> on_head(const ResponseHead& head) = 0;
  [[nodiscard]] virtual Status on_body(std::span<const uint8_t> piece) = 0;
};

struct BufferedResponse {
  ResponseHead head;
  std::string body;
};

class HttpClient {
 public:
  [[nodiscard]] static Result<HttpClient> create(HttpClientOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url` with `headers`, streaming the final response into `reader`. Returns the head of the
  // final response, also when the reader skipped the body. Failures: "error sending request for
  // url ({url}): {detail}" before a response arrived, "error reading response body for url
  // ({url}): {detail}" when the body broke off, a refused redirect, or the reader's own error.
  [[nodiscard]] Result<ResponseHead> get(const Url& url, const Headers& headers,
                                         ResponseReader& reader);

  // GET with the whole body kept in memory; for small documents such as release manifests.
  [[nodiscard]] Result<BufferedResponse> get_buffered(const Url& url, const Headers& headers);

  const HttpClientOptions& options() const;

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The standard reason phrase of a status code, or "" for an unknown code.
std::string_view standard_reason_phrase(long status);

}  // namespace webshell::updater
