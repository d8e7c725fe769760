/*
 * Each accepted connection reaches serve(), which reads one request, passes it to the handler and
 * writes the reply. The reply is a status line, the handler's headers, a Content-Length when the
 * handler gave none, and "Connection: close", followed by the body except for HEAD. The write side
 * is then shut down, so each connection carries exactly one exchange. The connection threads come
 * from the LoopbackListener.
 */
#include "support/http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace webshell::testing {

// Status and reason keep their defaults of 200 and "OK".
HttpResponse HttpResponse::text(std::string body, std::string type) {
  HttpResponse r;
  r.headers.emplace_back("Content-Type", std::move(type));
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::not_found() {
  // Because it is built on text(), the 404 body also carries the plain-text Content-Type.
  HttpResponse r = text("not found");
  r.status = 404;
  r.reason = "Not Found";
  return r;
}

HttpServer::HttpServer(Handler handler, int port)
    : handler_(std::move(handler)),
      listener_(std::make_unique<LoopbackListener>(
          [this](int fd, const std::atomic<bool>&) { serve(fd); }, port)) {}

HttpServer::~HttpServer() = default;

int HttpServer::port() const { return listener_->port(); }

namespace {

bool read_request(int fd, HttpRequest& req) {
  std::string data;
  char buf[8192];
  size_t header_end = std::string::npos;
  // Reading stops at the first blank line. If more than 1 MiB has arrived without one, the request
  // is refused. Bytes after the blank line are the start of the body.
  while (header_end == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
    header_end = data.find("\r\n\r\n");
    if (data.size() > (1 << 20)) return false;
  }
  std::string head = data.substr(0, header_end);
  req.body = data.substr(header_end + 4);
  size_t line_end = head.find("\r\n");
  std::string line = head.substr(0, line_end);
  // The request line is split at its first and last space. "GET /a?b=1 HTTP/1.1" gives method
  // "GET", target "/a?b=1" and path "/a". If both searches find the same space there is no
  // version, and the request is refused.
  size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return false;
  req.method = line.substr(0, sp1);
  req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  req.path = req.target.substr(0, req.target.find('?'));
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    std::string h = head.substr(pos, end - pos);
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      std::string name = h.substr(0, colon);
      // Header names are lower-cased for lookup, and a repeated header keeps its last value.
      std::transform(name.begin(), name.end(), name.begin(), ::tolower);
      // Spaces after the colon are skipped, and an empty value becomes "".
      size_t v = h.find_first_not_of(' ', colon + 1);
      req.headers[name] = v == std::string::npos ? "" : h.substr(v);
    }
    pos = end + 2;
  }
  // The body is read to its full length only when Content-Length is present. Without it, the body
  // is whatever arrived with the headers.
  if (auto it = req.headers.find("content-length"); it != req.headers.end()) {
    size_t want = std::stoul(it->second);
    while (req.body.size() < want) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      req.body.append(buf, static_cast<size_t>(n));
    }
  }
  return true;
}

void send_all(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    // With MSG_NOSIGNAL, a peer that has closed produces a send error instead of SIGPIPE, and any
    // error ends the write.
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

}  // namespace

void HttpServer::serve(int fd) {
  HttpRequest req;
  // If the request cannot be read, nothing is sent, but the write side is still shut down.
  if (read_request(fd, req)) {
    HttpResponse res = handler_(req);
    std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + res.reason + "\r\n";
    bool has_length = false;
    for (const auto& [k, v] : res.headers) {
      out += k + ": " + v + "\r\n";
      if (strcasecmp(k.c_str(), "content-length") == 0) has_length = true;
    }
    // The added length is the body's byte count.
    if (!has_length) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
    out += "Connection: close\r\nCache-Control: no-store\r\n\r\n";
    send_all(fd, out);
    // A HEAD reply keeps the Content-Length of the body it does not send.
    if (req.method != "HEAD") send_all(fd, res.body);
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace webshell::testing
