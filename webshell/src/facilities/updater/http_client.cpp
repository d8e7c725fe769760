/*
 * Implements the GET transport on one libcurl easy handle per HttpClient. get() runs a loop of
 * hops; each hop sets the handle up again, calls curl_easy_perform, and lets the header and write
 * callbacks feed a Transfer that parses the head line by line. At the blank line that ends a head,
 * Transfer decides whether the response is interim, a redirect to follow, or the final response
 * that goes to the ResponseReader. libcurl's own redirect following is turned off, so get() checks
 * each Location against the transport policy, drops credential headers when the origin changes,
 * and counts hops, all under one deadline computed before the first hop.
 */
#include "facilities/updater/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>

namespace webshell::updater {
namespace {

// As many hops as mainstream clients allow before they give up on a loop.
constexpr int kMaxRedirects = 10;

// libcurl reads at most this much per callback. Larger pieces mean fewer progress messages for
// the page at no cost in peak memory worth mentioning.
constexpr long kReceiveBufferSize = 256 * 1024;

// Headers that must not follow a redirect to another origin.
constexpr std::array<std::string_view, 5> kCredentialHeaders = {
    "authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"};

// Sizes must match. Then the strings are compared byte by byte with only ASCII A–Z folded to
// lowercase; every other byte, including bytes above 0x7f, must be identical.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Adding 32 maps 'A' (65) to 'a' (97) and so on through 'Z'.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Spaces and tabs are stripped from both ends, and CR and LF also from the end, because libcurl
// passes header lines with their line ending: "  Location: /x\r\n" becomes "Location: /x".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Reason phrases come from the peer and end up in texts shown to page scripts; keep them printable.
std::string printable(std::string_view s) {
  // Control bytes are dropped, not replaced, so "Not\x01Found" becomes "NotFound"; bytes of 0x80
  // and above are kept.
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) out += c;
  }
  return out;
}

void ensure_curl_initialised() {
  static std::once_flag once;
  // call_once ensures that concurrent first calls to HttpClient::create run curl_global_init
  // exactly once per process.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// These deleters let unique_ptr release the easy handle and the request header list with libcurl's
// own free functions.
struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

Error request_error(const char* what, const Url& url, std::string_view detail) {
  std::string text = std::string(what) + " for url (" + url.href() + ")";
  if (!detail.empty()) text += ": " + std::string(detail);
  return Error(std::move(text));
}

// Only these codes are followed. 300, 304 and every other 3xx reach the reader as the final
// response.
bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The state of one hop, shared with libcurl's callbacks.
struct Transfer {
  // kHead while header lines are being collected; kRedirect once a followable redirect's head is
  // complete; kBody after the reader accepted the body; kStopped when the reader declined it or
  // failed.
  enum class Stage { kHead, kRedirect, kBody, kStopped };

  CURL* curl = nullptr;
  ResponseReader* reader = nullptr;
  // get() always sets this to true. With false, every 3xx would go to the reader as a final
  // response.
  bool may_redirect = false;
  ResponseHead head;
  // True from a status line until its head is complete. Blank lines seen before any status line
  // are ignored.
  bool saw_status = false;
  Stage stage = Stage::kHead;
  bool skipped = false;               // the reader declined the body
  std::optional<Error> reader_error;  // the reader failed

  void start_response(std::string_view line) {
    // Each status line starts a new head, discarding whatever an earlier interim response
    // collected.
    head.headers.clear();
    head.reason.clear();
    head.status = 0;
    saw_status = true;
    // "HTTP/1.1 404 Not Found", "HTTP/2 200"
    const size_t sp = line.find(' ');
    // A line without a space leaves status 0 and an empty reason.
    if (sp == std::string_view::npos) return;
    std::string_view rest = line.substr(sp + 1);
    long status = 0;
    size_t i = 0;
    // At most three leading digits are read. "HTTP/1.1 404 Not Found" gives 404 with the rest "
    // Not Found". "HTTP/2 200" gives 200 and an empty reason, which finish_head fills with the
    // standard phrase.
    while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') {
      status = status * 10 + (rest[i] - '0');
      ++i;
    }
    head.status = status;
    head.reason = printable(trim(rest.substr(i)));
  }

  // Called at the blank line that ends a head. Returns false to abort the transfer.
  bool finish_head() {
    // A 1xx head such as 100 Continue is not final. Clearing saw_status makes the blank line that
    // follows it do nothing more, and the next status line clears its headers.
    if (head.status >= 100 && head.status <= 199) {
      saw_status = false;  // an interim response; the real one follows
      return true;
    }
    if (head.reason.empty()) head.reason = std::string(standard_reason_phrase(head.status));
    // A redirect status without a Location header is not followed; it is treated as the final
    // response and handed to the reader.
    if (may_redirect && is_redirect_status(head.status) && find_header(head.headers, "location")) {
      stage = Stage::kRedirect;
      return true;
    }
    // libcurl reports -1 when the length is unknown, for example for a chunked body.
    // content_length then stays empty.
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<uint64_t>(length);
    }
    // Only the final head reaches the reader. Returning false makes the header callback return 0,
    // which libcurl treats as a failed write and aborts on; get() therefore checks reader_error
    // and skipped before it looks at the curl code.
    auto action = reader->on_head(head);
    if (!action.ok()) {
      reader_error = action.take_error();
      stage = Stage::kStopped;
      return false;
    }
    if (*action == BodyAction::kSkip) {
      skipped = true;
      stage = Stage::kStopped;
      return false;
    }
    stage = Stage::kBody;
    return true;
  }

  size_t on_header_line(std::string_view line) {
    if (stage != Stage::kHead) return line.size();  // trailers, or the rest of a redirect
    const size_t size = line.size();
    const std::string_view content = trim(line);
    // Any line that begins with "HTTP/" starts a head, including the real status line after an
    // interim response.
    if (line.substr(0, 5) == "HTTP/") {
      start_response(content);
    } else if (content.empty()) {
      // A blank line ends the head. Returning 0 instead of the line's size tells libcurl to abort
      // the transfer.
      if (saw_status && !finish_head()) return 0;
    } else if (line.front() == ' ' || line.front() == '\t') {
      if (!head.headers.empty()) {
        head.headers.back().second += ' ';
        head.headers.back().second += content;
      }
    } else if (const size_t colon = content.find(':'); colon != std::string_view::npos) {
      head.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                std::string(trim(content.substr(colon + 1))));
    }
    return size;
  }

  size_t on_data(const char* data, size_t size) {
    switch (stage) {
      case Stage::kRedirect:
        return size;  // a redirect's own body is of no interest
      case Stage::kBody:
        // Empty pieces never reach the reader; returning 0 equals the size here, so libcurl does
        // not treat it as a failure.
        if (size == 0) return 0;
        if (auto st = reader->on_body({reinterpret_cast<const uint8_t*>(data), size}); !st.ok()) {
          reader_error = st.take_error();
          stage = Stage::kStopped;
          return 0;
        }
        return size;
      // Body bytes that arrive during kHead or kStopped abort the transfer, because 0 differs from
      // the size.
      default:
        return 0;
    }
  }
};

// libcurl passes size*count bytes. `user` is the Transfer registered in configure; it lives on
// get()'s stack for the whole curl_easy_perform.
size_t header_callback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->on_header_line(std::string_view(data, size * count));
}

size_t write_callback(char* data, size_t size, size_t count, void* user) {
  return static_cast<Transfer*>(user)->on_data(data, size * count);
}

// Accepts every body whatever the status and accumulates it in memory; used by get_buffered.
class CollectingReader : public ResponseReader {
 public:
  Result<BodyAction> on_head(const ResponseHead&) override { return BodyAction::kRead; }
  Status on_body(std::span<const uint8_t> piece) override {
    body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return ok();
  }
  std::string body;
};

}  // namespace

// Accepts token characters only: ASCII digits, ASCII letters and the listed punctuation.
// "Content-Type" passes; "Bad Name" fails on the space; an empty name fails.
bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kTokenPunctuation = "!#$%&'*+-.^_`|~";
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kTokenPunctuation.find(c) != std::string_view::npos;
  });
}

// Tab and every byte from space upward except DEL pass, so bytes of 0x80 and above are accepted
// while CR, LF and NUL are not. An empty value is valid.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u != 0x7f) || u == '\t';
  });
}

bool header_names_equal(std::string_view a, std::string_view b) {
  return equals_ignoring_case(a, b);
}

Status validate_headers(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    if (!is_valid_header_name(name)) return Error("invalid HTTP header name");
    if (!is_valid_header_value(value)) return Error("failed to parse header value");
  }
  return ok();
}

// The returned pointer points into `headers` and is valid only while that vector is unchanged. For
// repeated names, the first one wins.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equals_ignoring_case(n, name)) return &v;
  }
  return nullptr;
}

std::string user_agent(std::string_view product, std::string_view version) {
  return std::string(product) + "/" + std::string(version);
}

bool is_allowed_redirect_target(const TransportPolicy& policy, const Url& url) {
  const std::string scheme = url.scheme();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  if (policy.allow_insecure_transport) return true;
  if (!policy.allowed_insecure_origin) return false;
  auto allowed = Url::parse(*policy.allowed_insecure_origin);
  return allowed.ok() && allowed->origin() == url.origin();
}

std::string ResponseHead::status_text() const {
  return reason.empty() ? std::to_string(status) : std::to_string(status) + " " + reason;
}

// Holds the handle that is reused across hops and calls, and the error buffer whose address
// libcurl keeps. Because Impl lives behind a pointer, that address survives moves of HttpClient.
struct HttpClient::Impl {
  HttpClientOptions options;
  CurlHandle curl;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Sets up the handle for one hop. Returns an error text for the options libcurl refused.
  Result<Slist> configure(const Url& url, const Headers& headers, Transfer& transfer,
                          std::optional<long> timeout_ms) {
    CURL* h = curl.get();
    // The reset also clears callbacks, user data and the header list pointer, so configure sets
    // every option again on each hop.
    curl_easy_reset(h);  // keeps the connection cache, so redirect hops can reuse connections
    Slist list;
    for (const auto& [name, value] : headers) {
      // "Name:" alone would remove the header in libcurl; "Name;" sends it with an empty value.
      const std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(list.get(), line.c_str());
      if (!next) return Error("error building request: out of memory");
      // curl_slist_append returns the same head with the item added (or a new list when it was
      // empty). The old pointer is therefore released rather than freed, and ownership passes to
      // the returned pointer.
      list.release();
      list.reset(next);
    }
    // Cleared so that detail() can tell whether libcurl wrote a message during this hop.
    error_buffer[0] = '\0';
    const TransportPolicy& tp = options.transport;
    const char* ca = tp.extra_ca_file ? tp.extra_ca_file->c_str() : nullptr;
    CURLcode rc = CURLE_OK;
    // After the first refused option the remaining set calls do nothing, and rc keeps that first
    // error code for the message.
    auto set = [&](CURLoption opt, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, url.href().c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, options.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, list.get());
    set(CURLOPT_HEADERFUNCTION, header_callback);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, write_callback);
    set(CURLOPT_WRITEDATA, &transfer);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    // The per-hop limit is whatever is left of the overall deadline.
    if (timeout_ms) set(CURLOPT_TIMEOUT_MS, *timeout_ms);
    if (options.proxy) {
      set(CURLOPT_PROXY, options.proxy->href().c_str());
      set(CURLOPT_NOPROXY, "");  // the caller's proxy applies to every host
    }
    set(CURLOPT_SSL_VERIFYPEER, tp.accept_invalid_certs ? 0L : 1L);
    set(CURLOPT_SSL_VERIFYHOST, tp.accept_invalid_hostnames ? 0L : 2L);
    if (ca) {
      // CAINFO alone would add to the built-in CA directory; clearing CAPATH makes the file the
      // only trust anchor.
      set(CURLOPT_CAINFO, ca);
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_PROXY_CAINFO, ca);
      set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
    if (rc != CURLE_OK)
      return Error(std::string("error building request: ") + curl_easy_strerror(rc));
    // The list goes back to get(), which keeps it alive until perform ends, because libcurl stores
    // only the pointer.
    return list;
  }

  // Prefers libcurl's specific message from this hop and falls back to the generic text for the
  // code.
  std::string detail(CURLcode rc) const {
    return error_buffer[0] != '\0' ? std::string(error_buffer)
                                   : std::string(curl_easy_strerror(rc));
  }
};

// The move operations and destructor are defined here, where Impl is a complete type.
HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

const HttpClientOptions& HttpClient::options() const { return impl_->options; }

// Checks only that the CA file can be opened and that the proxy scheme is one of six. The handle
// is created last, so a failed check allocates nothing.
Result<HttpClient> HttpClient::create(HttpClientOptions options) {
  ensure_curl_initialised();
  if (options.transport.extra_ca_file) {
    std::ifstream probe(*options.transport.extra_ca_file);
    if (!probe) {
      return Error("error building HTTP client: cannot read the CA file " +
                   options.transport.extra_ca_file->string());
    }
  }
  if (options.proxy) {
    const std::string scheme = options.proxy->scheme();
    static constexpr std::array<std::string_view, 6> kProxySchemes = {
        "http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(kProxySchemes.begin(), kProxySchemes.end(), scheme) == kProxySchemes.end()) {
      return Error("error building HTTP client: unsupported proxy scheme " + scheme);
    }
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  // curl_easy_init can return null, for example when libcurl cannot allocate.
  impl->curl.reset(curl_easy_init());
  if (!impl->curl) return Error("error building HTTP client: libcurl could not start");
  return HttpClient(std::move(impl));
}

Result<ResponseHead> HttpClient::get(const Url& url, const Headers& request_headers,
                                     ResponseReader& reader) {
  // Bad header names or values fail before any network activity.
  TRY(validate_headers(request_headers));
  using Clock = std::chrono::steady_clock;
  const auto& timeout = impl_->options.timeout;
  // The deadline is fixed once, so all hops share the budget. With a 10000 ms timeout and a first
  // hop that takes 7200 ms, the second hop gets about 2800 ms.
  const std::optional<Clock::time_point> deadline =
      timeout ? std::optional(Clock::now() + *timeout) : std::nullopt;

  // Working copies: redirects change the URL and may remove headers, while the caller's arguments
  // stay unchanged.
  Url current = url;
  Headers headers = request_headers;
  for (int hop = 0;; ++hop) {
    std::optional<long> timeout_ms;
    if (deadline) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now());
      // An exhausted budget fails before another hop starts. Passing 0 to CURLOPT_TIMEOUT_MS would
      // mean no limit at all.
      if (left.count() <= 0)
        return request_error("error sending request", current, "operation timed out");
      timeout_ms = static_cast<long>(left.count());
    }

    Transfer transfer;
    transfer.curl = impl_->curl.get();
    transfer.reader = &reader;
    transfer.may_redirect = true;
    transfer.head.url = current;
    auto list = impl_->configure(current, headers, transfer, timeout_ms);
    if (!list.ok()) return list.take_error();

    const CURLcode rc = curl_easy_perform(impl_->curl.get());
    // The order matters. A reader error or a skip aborts the transfer, so rc is then an error code
    // that must not be reported as a network failure.
    if (transfer.reader_error) return std::move(*transfer.reader_error);
    if (transfer.skipped) return std::move(transfer.head);
    if (rc != CURLE_OK) {
      // A failure after the reader accepted the head is reported as a broken body; anything
      // earlier counts as a failure to send the request.
      const bool body_started = transfer.stage == Transfer::Stage::kBody;
      return request_error(body_started ? "error reading response body" : "error sending request",
                           current, impl_->detail(rc));
    }
    if (transfer.stage == Transfer::Stage::kBody) return std::move(transfer.head);
    // The transfer succeeded but no final head was ever completed, for example when only interim
    // responses arrived.
    if (transfer.stage != Transfer::Stage::kRedirect) {
      return request_error("error sending request", current, "the server sent no response head");
    }

    // Follow the redirect ourselves, so that every hop passes the transport policy.
    const std::string& location = *find_header(transfer.head.headers, "location");
    // A relative Location is resolved against the URL of the hop that sent it.
    auto next = Url::parse(location, &current);
    if (!next.ok()) {
      return request_error("error following redirect", current, next.error().message);
    }
    if (!is_allowed_redirect_target(impl_->options.transport, *next)) {
      return request_error("error following redirect", current,
                           "refused a redirect to " + next->href() + ", which does not use https");
    }
    // `hop` counts the redirects already followed. With kMaxRedirects at 10, the eleventh redirect
    // (hop 10, 10 + 1 > 10) fails.
    if (hop + 1 > kMaxRedirects) {
      return request_error("error following redirect", current, "too many redirects");
    }
    // Credentials are removed from the working copy in place. They stay removed even if a later
    // hop returns to the original origin.
    if (next->origin() != current.origin()) {
      std::erase_if(headers, [](const auto& h) {
        return std::any_of(kCredentialHeaders.begin(), kCredentialHeaders.end(),
                           [&](std::string_view c) { return equals_ignoring_case(h.first, c); });
      });
    }
    current = std::move(next).value();
  }
}

// TRY_VALUE returns the error early, so any partial body is discarded.
Result<BufferedResponse> HttpClient::get_buffered(const Url& url, const Headers& headers) {
  CollectingReader reader;
  auto head = TRY_VALUE(get(url, headers, reader));
  return BufferedResponse{std::move(head), std::move(reader.body)};
}

std::string_view standard_reason_phrase(long status) {
  struct Row {
    long status;
    std::string_view phrase;
  };
  static constexpr Row kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // Linear search. An unknown code, including 0, gives an empty view.
  for (const auto& row : kPhrases) {
    if (row.status == status) return row.phrase;
  }
  return {};
}

}  // namespace webshell::updater
