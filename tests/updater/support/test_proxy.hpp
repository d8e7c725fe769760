#pragma once
// A forward proxy on 127.0.0.1 for the update client's tests. CONNECT requests to loopback are
// tunnelled (so HTTPS goes through it end to end); any other request is answered by the proxy
// itself with `plain_response`, which shows that the client sent it there.

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace webshell::updater::testing {

class TestProxy {
 public:
  explicit TestProxy(std::string plain_response_body);
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Request lines seen, e.g. "CONNECT 127.0.0.1:4443 HTTP/1.1" or "GET http://x/ HTTP/1.1".
  std::vector<std::string> request_lines() const;

 private:
  void accept_loop();
  void serve(int fd);

  std::string plain_body_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

}  // namespace webshell::updater::testing
