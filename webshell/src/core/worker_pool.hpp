#pragma once
// The shell's asynchronous runtime: a small fixed pool of worker threads. Tasks must not touch the
// platform; they hop back with AppHandle::run_on_main_thread.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace webshell {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned threads = 2);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  unsigned size_;
  std::vector<std::thread> threads_;  // started on first use
};

}  // namespace webshell
