#pragma once
// The listening half of the tests' servers: a socket on 127.0.0.1, each accepted connection
// served on a thread of its own. Destruction stops accepting, shuts every
// open connection down (so that blocked reads return) and joins every thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell::testing {

class LoopbackListener {
 public:
  // Serves one connection; the listener closes `fd` when it returns. `stopping` turns true when
  // the listener is being destroyed.
  using Serve = std::function<void(int fd, const std::atomic<bool>& stopping)>;

  // Listens on 127.0.0.1:port (0 picks a free port). Throws std::runtime_error when it cannot.
  explicit LoopbackListener(Serve serve, int port = 0);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  // Another descriptor (a tunnel's far end) to shut down on destruction, until forgotten.
  void track(int fd);
  void forget(int fd);

 private:
  void accept_loop();

  Serve serve_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<int> open_fds_;
};

}  // namespace webshell::testing
