#include "updater/support/test_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace webshell::updater::testing {
namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE that
    // would end the test program; short sends loop until everything is sent.
    const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

int connect_loopback(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Copies bytes both ways until either side closes.
void splice_streams(int a, int b, std::string pending_to_b) {
  // Bytes the client sent right after its CONNECT head already belong to the tunnel, such as a TLS
  // ClientHello, so they are forwarded before polling.
  if (!pending_to_b.empty() && !write_all(b, pending_to_b)) return;
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16 * 1024];
  while (poll(fds, 2, -1) > 0) {
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a recv, which then returns zero or less and ends the
      // splice.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = recv(fds[i].fd, buffer, sizeof buffer, 0);
      if (n <= 0 || !write_all(fds[1 - i].fd, std::string_view(buffer, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace

TestProxy::TestProxy(std::string plain_response_body)
    : plain_body_(std::move(plain_response_body)),
      listener_([this](int fd, const std::atomic<bool>&) { serve(fd); }) {}

std::vector<std::string> TestProxy::request_lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

void TestProxy::serve(int fd) {
  std::string buffer;
  char chunk[4096];
  size_t end;
  // If the peer closes before a blank line arrives, end stays npos and the connection gets no
  // answer.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  if (end != std::string::npos) {
    const std::string line = buffer.substr(0, buffer.find("\r\n"));
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    const std::string rest = buffer.substr(end + 4);
    if (line.rfind("CONNECT 127.0.0.1:", 0) == 0) {
      const int port = std::stoi(line.substr(18));
      const int upstream = connect_loopback(static_cast<uint16_t>(port));
      if (upstream < 0) {
        write_all(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
      } else {
        // The upstream descriptor is given to the listener only while the tunnel runs, and is
        // forgotten before it is closed.
        listener_.track(upstream);
        if (write_all(fd, "HTTP/1.1 200 Connection established\r\n\r\n")) {
          splice_streams(fd, upstream, rest);
        }
        listener_.forget(upstream);
        close(upstream);
      }
    } else if (line.rfind("CONNECT ", 0) == 0) {
      write_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    } else {
      // Content-Length and Connection: close let the client read the whole body and see the end of
      // the exchange.
      write_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(plain_body_.size()) + "\r\nConnection: close\r\n\r\n" +
                        plain_body_);
    }
  }
}

}  // namespace webshell::updater::testing
