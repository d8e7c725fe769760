#pragma once
// Inflates a gzip-compressed package on a thread of its own while the caller unpacks what has
// already been inflated, so that inflating uses the second core instead of waiting for the writes
// (libarchive's own gzip filter inflates on the reading thread). Writing into the page cache costs
// the kernel about as much again, so the gain is smaller than the split suggests: about a tenth of
// the installation.
//
// Memory stays bounded: the inflater owns a few fixed blocks and waits while all of them are
// full; the caller hands a block back by asking for the next one.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "webshell/result.hpp"

namespace webshell::updater {

class GzipInflater {
 public:
  // Whether the bytes at the start of `fd` (read with pread) are a gzip header's magic.
  [[nodiscard]] static bool starts_with_gzip(int fd);

  // Starts inflating the gzip stream read from `fd` with pread from offset 0. Consecutive gzip
  // members are inflated one after the other, as gzip(1) does; bytes after the last member that
  // do not start another member are ignored, as libarchive ignores them.
  explicit GzipInflater(int fd);
  // Stops the inflating thread and waits for it.
  ~GzipInflater();
  GzipInflater(const GzipInflater&) = delete;
  GzipInflater& operator=(const GzipInflater&) = delete;

  // The next inflated bytes, empty at the end of the stream, or the reason the stream is broken.
  // The bytes stay valid until the next call.
  [[nodiscard]] Result<std::span<const char>> next();

 private:
  struct Filled {
    std::size_t block;
    std::size_t size;
  };

  void run();
  // Hands a full block to the reader; false when the reader has gone.
  bool deliver(std::size_t block, std::size_t size);
  // Waits for a free block; nullopt when the reader has gone.
  std::optional<std::size_t> take_free_block();
  void finish(std::optional<std::string> error);

  int fd_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::size_t> free_;
  std::deque<Filled> filled_;
  std::optional<std::size_t> lent_;  // the block the reader holds
  bool finished_ = false;
  bool stopping_ = false;
  std::optional<std::string> error_;
  std::thread thread_;
};

}  // namespace webshell::updater
