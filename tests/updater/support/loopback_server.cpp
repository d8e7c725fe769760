/*
 * Implements the test HTTP/1.1 server. A LoopbackListener hands each accepted connection to serve
 * on its own thread. serve reads request heads, logs each request and copies the current handler
 * under mutex_, then writes the Response with the framing, piece size, delay and declared length
 * it asks for. With TLS, each connection gets an SSL object from one context loaded at
 * construction. A connection stays open for further requests until the client closes it or asks to
 * close, the framing requires a close, a Content-Length lies, or a write fails.
 */
#include "updater/support/loopback_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace webshell::updater::testing {
namespace {

// Compares header names ASCII case-insensitively; the cast to unsigned char keeps tolower defined
// for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Reason phrases for the statuses the tests use; any other status gets Unknown unless the Response
// sets its own reason.
const char* standard_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

// Waits out a response delay in 5 ms steps, so a server that is stopping is held up for about one
// step rather than the whole delay.
void sleep_unless(const std::atomic<bool>& stopping, std::chrono::milliseconds total) {
  const auto end = std::chrono::steady_clock::now() + total;
  while (!stopping && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// A linear scan over the headers in arrival order, so repeated headers come back in the order they
// were sent.
std::vector<std::string> Request::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) out.push_back(v);
  }
  return out;
}

std::string Request::header(std::string_view name) const {
  auto values = all(name);
  // When a header appears several times, only its first value is returned.
  return values.empty() ? std::string() : values.front();
}

Response Response::json(std::string body, int status) {
  Response r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

Response Response::status_only(int status) {
  Response r;
  r.status = status;
  return r;
}

Response Response::redirect(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers = {{"Location", std::move(location)}};
  // Each redirect carries a short body, so a client following the redirect must consume it before
  // it can reuse the connection.
  r.body = "moved";
  return r;
}

// One client connection: the raw socket and, when the server uses TLS, the SSL object on top of
// it. The destructor frees only the SSL object and does not close the socket.
struct LoopbackServer::Connection {
  int fd = -1;
  SSL* ssl = nullptr;

  ~Connection() {
    if (ssl) SSL_free(ssl);
  }

  // Bytes read, 0 at the end of the stream or on an error.
  size_t read_some(char* buffer, size_t size) {
    if (ssl) {
      // SSL_read returns 0 or a negative value on close or error; both become 0, so the caller
      // sees a plain end of stream.
      const int n = SSL_read(ssl, buffer, static_cast<int>(size));
      return n > 0 ? static_cast<size_t>(n) : 0;
    }
    const ssize_t n = recv(fd, buffer, size, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
  }

  // Loops because send and SSL_write may take fewer bytes than offered; a zero or failed write
  // returns false, and the caller then ends the connection.
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl) {
        n = SSL_write(ssl, data.data(), static_cast<int>(data.size()));
      } else {
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE on plain sockets.
        n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
};

LoopbackServer::LoopbackServer(Handler handler, std::optional<TlsIdentity> tls)
    : handler_(std::move(handler)) {
  std::signal(SIGPIPE,
              SIG_IGN);  // OpenSSL writes with write(2); a vanished client must not kill us
  if (tls) {
    // One context serves every connection, and serve creates a separate SSL object from it for
    // each.
    tls_.reset(SSL_CTX_new(TLS_server_method()));
    if (!tls_ ||
        SSL_CTX_use_certificate_chain_file(tls_.get(), tls->certificate_chain.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_.get(), tls->private_key.c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("cannot load the test server's TLS identity");
    }
  }
  // Created last, so that the handler, the TLS context and the request log exist before the
  // listener's threads can call serve.
  listener_ = std::make_unique<webshell::testing::LoopbackListener>(
      [this](int fd, const std::atomic<bool>& stopping) { serve(fd, stopping); });
}

LoopbackServer::~LoopbackServer() = default;

std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(listener_->port());
}

// Returns a copy taken under the lock, so the caller can inspect it while connection threads keep
// appending.
std::vector<Request> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::set_handler(Handler handler) {
  std::lock_guard lock(mutex_);
  // The new handler applies from the next request; a request already inside respond keeps the
  // handler it copied.
  handler_ = std::move(handler);
}

// Logs the request and copies the handler under the lock, then calls the handler outside it, so a
// slow handler does not block other connections.
Response LoopbackServer::respond(const Request& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    handler = handler_;
  }
  return handler(request);
}

void LoopbackServer::serve(int fd, const std::atomic<bool>& stopping) {
  Connection connection;
  Connection* c = &connection;
  c->fd = fd;
  if (tls_) {
    c->ssl = SSL_new(tls_.get());
    SSL_set_fd(c->ssl, c->fd);
    if (SSL_accept(c->ssl) != 1) {  // a client that refused our certificate, as tests intend
      // Clearing the error queue keeps the failed handshake's errors out of later OpenSSL calls on
      // this thread.
      ERR_clear_error();
      return;
    }
  }

  std::string buffer;
  char chunk[16 * 1024];
  while (!stopping) {
    size_t end;
    // Reads until the buffer holds a whole head ending in a blank line; bytes past it stay for the
    // next request. A closed or failed read ends the connection.
    while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
      const size_t n = c->read_some(chunk, sizeof chunk);
      if (n == 0) return;
      buffer.append(chunk, n);
    }
    const std::string head = buffer.substr(0, end);
    buffer.erase(0, end + 4);  // GET requests carry no body

    Request request;
    // The first line is the request line, so GET /u HTTP/1.1 gives method GET and target /u. Each
    // later line is split at its first colon, and spaces after the colon are dropped.
    size_t line_end = head.find("\r\n");
    const std::string request_line = head.substr(0, line_end);
    const size_t sp1 = request_line.find(' ');
    const size_t sp2 = request_line.find(' ', sp1 + 1);
    request.method = request_line.substr(0, sp1);
    request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    while (line_end != std::string::npos) {
      const size_t start = line_end + 2;
      line_end = head.find("\r\n", start);
      const std::string line =
          head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
      const size_t colon = line.find(':');
      // Lines without a colon are skipped.
      if (colon == std::string::npos) continue;
      size_t value_start = colon + 1;
      while (value_start < line.size() && line[value_start] == ' ') ++value_start;
      request.headers.emplace_back(line.substr(0, colon), line.substr(value_start));
    }

    Response response = respond(request);
    // The delay falls after the handler runs and before anything is written, so the client waits
    // for the status line itself.
    sleep_unless(stopping, response.delay);

    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                      response.reason.value_or(standard_phrase(response.status)) + "\r\n";
    for (const auto& [n, v] : response.headers) out += n + ": " + v + "\r\n";
    // A client that asks for close has the connection closed after this response.
    bool close_after = same_name(request.header("connection"), "close");
    // 204 and 304 get no Content-Length, no body pieces and no final chunk, whatever the framing.
    const bool bodyless = response.status == 204 || response.status == 304;
    switch (response.framing) {
      case Framing::kContentLength:
        if (!bodyless) {
          // declared_length lets a test announce a size the body does not have. Declaring 10 for a
          // 4-byte body sends Content-Length: 10, writes 4 bytes and then closes, cutting the body
          // short.
          const size_t declared = response.declared_length.value_or(response.body.size());
          out += "Content-Length: " + std::to_string(declared) + "\r\n";
          if (declared != response.body.size()) close_after = true;
        }
        break;
      case Framing::kChunked:
        out += "Transfer-Encoding: chunked\r\n";
        break;
      // With no length, the only way to end the body is to close the connection.
      case Framing::kClose:
        close_after = true;
        break;
    }
    if (close_after) out += "Connection: close\r\n";
    out += "\r\n";
    if (!c->write_all(out)) break;

    // A zero piece_size sends the body in one piece. A 10-byte body with piece_size 4 is written
    // as 4, 4 and 2 bytes, each as its own chunk when chunked.
    const size_t piece = response.piece_size ? response.piece_size : response.body.size();
    bool written = true;
    for (size_t pos = 0; pos < response.body.size() && written && !bodyless; pos += piece) {
      const std::string_view part = std::string_view(response.body).substr(pos, piece);
      if (response.framing == Framing::kChunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", part.size());
        written = c->write_all(size_line) && c->write_all(part) && c->write_all("\r\n");
      } else {
        written = c->write_all(part);
      }
      // Separate pieces reach the client as separate reads.
      if (response.piece_size) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (written && response.framing == Framing::kChunked && !bodyless) {
      // A zero-length chunk with an empty trailer ends the chunked body.
      written = c->write_all("0\r\n\r\n");
    }
    // A failed write or a required close ends the connection; otherwise the loop reads the next
    // request on it.
    if (!written || close_after) break;
  }
  // close_notify is sent here, before the Connection destructor frees the SSL object.
  if (c->ssl) SSL_shutdown(c->ssl);
}

// Binding to port 0 lets the kernel choose a free port, which getsockname reads back before the
// socket is closed.
uint16_t unused_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace webshell::updater::testing
