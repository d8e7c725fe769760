#include "support/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <stdexcept>

namespace webshell::testing {

LoopbackListener::LoopbackListener(Serve serve, int port) : serve_(std::move(serve)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  // A fixed port must be usable again at once after the previous test's connections.
  if (listen_fd_ >= 0) setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose, and getsockname reads back the port that was actually bound.
  addr.sin_port = htons(static_cast<uint16_t>(port));
  socklen_t len = sizeof addr;
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 64) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is saved before close can change it, so the message names the original failure.
    const int error = errno;
    if (listen_fd_ >= 0) close(listen_fd_);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(error));
  }
  port_ = ntohs(addr.sin_port);
  // The acceptor starts last, after port_ is set and the socket is listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  // Shutting down the listening socket makes the blocked accept4 return, and the loop then sees
  // stopping_.
  shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  close(listen_fd_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Shutting down each open connection makes blocked reads in the workers return. The workers
    // are joined after the lock is released, because they take mutex_ in forget().
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

void LoopbackListener::track(int fd) {
  std::lock_guard lock(mutex_);
  open_fds_.push_back(fd);
}

void LoopbackListener::forget(int fd) {
  std::lock_guard lock(mutex_);
  std::erase(open_fds_, fd);
}

void LoopbackListener::accept_loop() {
  while (!stopping_) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // The stop check and the append happen under the lock the destructor takes, so any worker
    // started is in workers_ before the destructor swaps that list out.
    std::lock_guard lock(mutex_);
    if (stopping_) {
      close(fd);
      return;
    }
    open_fds_.push_back(fd);
    // The worker removes its socket from open_fds_ before closing it, so the destructor never
    // shuts down a descriptor number the system may have reused.
    workers_.emplace_back([this, fd] {
      serve_(fd, stopping_);
      forget(fd);
      close(fd);
    });
  }
}

}  // namespace webshell::testing
