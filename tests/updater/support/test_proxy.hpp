#pragma once
// A forward proxy on 127.0.0.1 for the update client's tests. CONNECT requests to loopback are
// tunnelled (so HTTPS goes through it end to end); any other request is answered by the proxy
// itself with `plain_response`, which shows that the client sent it there.

#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_listener.hpp"

namespace webshell::updater::testing {

class TestProxy {
 public:
  explicit TestProxy(std::string plain_response_body);
  ~TestProxy() = default;
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(listener_.port()); }
  // Request lines seen, e.g. "CONNECT 127.0.0.1:4443 HTTP/1.1" or "GET http://x/ HTTP/1.1".
  std::vector<std::string> request_lines() const;

 private:
  void serve(int fd);

  std::string plain_body_;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  webshell::testing::LoopbackListener listener_;  // last: its threads use the members above
};

}  // namespace webshell::updater::testing
