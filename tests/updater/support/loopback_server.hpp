#pragma once
// An HTTP/1.1 server on 127.0.0.1 for the update client's tests, plain or over TLS. One thread
// accepts; each connection is served on its own thread and kept alive between requests, so that
// redirect hops can reuse it. Responses can be framed in every way the client must cope with:
// Content-Length, chunked, close-delimited, cut short, delayed.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/loopback_listener.hpp"

namespace webshell::updater::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;
  std::string target;  // as sent: origin-form path and query, or absolute-form via a proxy
  HeaderList headers;  // in order, names as sent

  // Values of every header with this name (ASCII case-insensitive), in order.
  std::vector<std::string> all(std::string_view name) const;
  // The first value, or "" when absent.
  std::string header(std::string_view name) const;
  bool has(std::string_view name) const { return !all(name).empty(); }
};

enum class Framing {
  kContentLength,  // Content-Length: body size (or `declared_length`)
  kChunked,        // Transfer-Encoding: chunked, one chunk per `piece_size` bytes
  kClose,          // no length at all; the body ends when the connection closes
};

struct Response {
  int status = 200;
  std::optional<std::string> reason;  // nullopt: the standard phrase; "": a status line without one
  HeaderList headers;
  std::string body;
  Framing framing = Framing::kContentLength;
  size_t piece_size = 0;                  // write the body in pieces of this size (0: at once)
  std::optional<size_t> declared_length;  // a Content-Length that lies; the connection then closes
  std::chrono::milliseconds delay{0};     // before the status line

  static Response json(std::string body, int status = 200);
  static Response status_only(int status);
  static Response redirect(int status, std::string location);
};

using Handler = std::function<Response(const Request&)>;

// Server-side TLS material (PEM files).
struct TlsIdentity {
  std::filesystem::path certificate_chain;
  std::filesystem::path private_key;
};

class LoopbackServer {
 public:
  // Throws std::runtime_error when it cannot listen or load the TLS identity.
  explicit LoopbackServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return listener_->port(); }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;
  std::string url(std::string_view path) const { return origin() + std::string(path); }

  std::vector<Request> requests() const;
  void set_handler(Handler handler);

 private:
  struct Connection;
  void serve(int fd, const std::atomic<bool>& stopping);
  Response respond(const Request& request);

  Handler handler_;
  std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> tls_{nullptr, SSL_CTX_free};
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
  std::unique_ptr<webshell::testing::LoopbackListener> listener_;  // last: its threads use the members above
};

// A port on 127.0.0.1 on which nothing listens (bound, then released).
uint16_t unused_port();

}  // namespace webshell::updater::testing
