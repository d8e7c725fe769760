/*
 * Decompresses a gzip file on a background thread into a fixed pool of large blocks, which the
 * consumer borrows one at a time. The constructor allocates the blocks, marks each one free and
 * starts run(). run() inflates into a free block, queues each full block, or the final partial
 * one, through deliver, and waits in take_free_block when none is free. next() first returns the
 * block lent by its previous call, then waits for a filled block or the finish flag. All queues
 * and flags share one mutex and one condition variable.
 */
#include "facilities/updater/gzip_inflater.hpp"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace webshell::updater {

namespace {

// Four blocks of 1 MiB: enough to keep both threads busy across a large file, small beside the
// rest of the process.
constexpr std::size_t kBlockSize = 1 << 20;
constexpr std::size_t kBlockCount = 4;
constexpr std::size_t kInputSize = 256 * 1024;

constexpr unsigned char kMagic0 = 0x1f;
constexpr unsigned char kMagic1 = 0x8b;

// pread takes an explicit offset, so the descriptor's file position is neither used nor moved;
// only EINTR is retried.
ssize_t pread_retrying(int fd, void* buffer, std::size_t size, off_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, size, offset);
    if (got >= 0 || errno != EINTR) return got;
  }
}

// The compressed input, read ahead in chunks.
class Input {
 public:
  explicit Input(int fd) : fd_(fd), buffer_(std::make_unique<unsigned char[]>(kInputSize)) {}

  // Moves what is left to the front and reads until the buffer is full or the file ends.
  Status top_up(z_stream& stream) {
    // Unconsumed input may sit mid-buffer after inflate; memmove, because source and destination
    // may overlap.
    if (stream.avail_in > 0 && stream.next_in != buffer_.get()) {
      std::memmove(buffer_.get(), stream.next_in, stream.avail_in);
    }
    stream.next_in = buffer_.get();
    while (!ended_ && stream.avail_in < kInputSize) {
      const ssize_t got =
          pread_retrying(fd_, buffer_.get() + stream.avail_in, kInputSize - stream.avail_in, offset_);
      if (got < 0) return Error(std::strerror(errno));
      if (got == 0) {
        ended_ = true;
        break;
      }
      offset_ += got;
      stream.avail_in += static_cast<uInt>(got);
    }
    return {};
  }

  bool ended() const { return ended_; }

 private:
  int fd_;
  std::unique_ptr<unsigned char[]> buffer_;
  off_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace

bool GzipInflater::starts_with_gzip(int fd) {
  unsigned char magic[2];
  return pread_retrying(fd, magic, sizeof magic, 0) == 2 && magic[0] == kMagic0 &&
         magic[1] == kMagic1;
}

GzipInflater::GzipInflater(int fd) : fd_(fd) {
  for (std::size_t i = 0; i < kBlockCount; ++i) {
    blocks_.push_back(std::make_unique<char[]>(kBlockSize));
    free_.push_back(i);
  }
  // Started last, once every block exists and is free, because run() reads blocks_ and free_
  // straight away.
  thread_ = std::thread([this] { run(); });
}

GzipInflater::~GzipInflater() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

Result<std::span<const char>> GzipInflater::next() {
  std::unique_lock lock(mutex_);
  // Reclaiming the previous block means the span returned by the last call is invalid from this
  // call on.
  if (lent_) {
    free_.push_back(*lent_);
    lent_.reset();
    changed_.notify_all();
  }
  // Filled blocks are drained before finished_ is checked, so data queued before an error or the
  // end still arrives in order.
  changed_.wait(lock, [this] { return !filled_.empty() || finished_; });
  if (!filled_.empty()) {
    const Filled filled = filled_.front();
    filled_.pop_front();
    lent_ = filled.block;
    return std::span<const char>(blocks_[filled.block].get(), filled.size);
  }
  if (error_) return Error(*error_);
  // An empty span marks the end of a complete stream.
  return std::span<const char>();
}

bool GzipInflater::deliver(std::size_t block, std::size_t size) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    filled_.push_back({block, size});
  }
  changed_.notify_all();
  return true;
}

std::optional<std::size_t> GzipInflater::take_free_block() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
  if (stopping_) return std::nullopt;
  const std::size_t block = free_.front();
  free_.pop_front();
  return block;
}

void GzipInflater::finish(std::optional<std::string> error) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    error_ = std::move(error);
  }
  changed_.notify_all();
}

void GzipInflater::run() {
  z_stream stream{};
  // 16 + window bits: a gzip wrapper, whose trailer (CRC-32 and length) zlib checks.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) {
    finish("The update package could not be decompressed: out of memory");
    return;
  }
  Input input(fd_);
  std::optional<std::string> error;
  // nullopt means the destructor is already stopping, and the loop below never runs.
  std::optional<std::size_t> block = take_free_block();
  if (block) {
    stream.next_out = reinterpret_cast<Bytef*>(blocks_[*block].get());
    stream.avail_out = kBlockSize;
  }
  bool done = false;
  while (block && !error) {
    if (stream.avail_in == 0 && !input.ended()) {
      if (Status read = input.top_up(stream); !read.ok()) {
        error = "The update package could not be read: " + read.error().message;
        break;
      }
    }
    // Input exhausted before Z_STREAM_END set done means the stream was cut short.
    if (stream.avail_in == 0 && input.ended()) {
      error = "The update package ends inside its compressed data";
      break;
    }
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      // Another member may follow; anything else after the end is not ours to judge.
      if (stream.avail_in < 2) {
        if (Status read = input.top_up(stream); !read.ok()) {
          error = "The update package could not be read: " + read.error().message;
          break;
        }
      }
      if (stream.avail_in >= 2 && stream.next_in[0] == kMagic0 && stream.next_in[1] == kMagic1) {
        // The reset keeps next_out and avail_out, so the next member continues in the same block.
        inflateReset(&stream);
      } else {
        done = true;
      }
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      error = std::string("The update package's compressed data is damaged: ") +
              (stream.msg != nullptr ? stream.msg : "invalid data");
      break;
    }
    // A block goes out when full, or partially filled at the end with its true size: 300 KiB
    // written gives 307200.
    if (stream.avail_out == 0 || done) {
      const std::size_t size = kBlockSize - stream.avail_out;
      if (size > 0) {
        if (!deliver(*block, size)) break;
      } else {
        // An empty final block goes back to the free list rather than being queued, since a
        // zero-length span would read as the end.
        std::lock_guard lock(mutex_);
        free_.push_back(*block);
      }
      if (done) break;
      block = take_free_block();
      if (block) {
        stream.next_out = reinterpret_cast<Bytef*>(blocks_[*block].get());
        stream.avail_out = kBlockSize;
      }
    }
  }
  inflateEnd(&stream);
  // Always reached, so a consumer waiting in next() wakes with data, the end or the error.
  finish(std::move(error));
}

}  // namespace webshell::updater
