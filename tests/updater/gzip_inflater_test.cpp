// The inflating thread of the installer: what it hands out must be exactly gzip(1)'s output, in
// order, across its fixed blocks; broken streams end in an error, never in silently short data.
#include "facilities/updater/gzip_inflater.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <random>
#include <string>

namespace webshell::updater {
namespace {

std::string gzip(const std::string& data) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, data.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Incompressible bytes, so that a few MiB of output need a few MiB of input too.
std::string random_bytes(std::size_t size) {
  std::mt19937 rng(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

class GzipInflaterTest : public testing::Test {
 protected:
  // An unlinked file holding `bytes`.
  int file_with(const std::string& bytes) {
    char path[] = "/tmp/inflater-XXXXXX";
    fd_ = ::mkstemp(path);
    ::unlink(path);
    EXPECT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd_;
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  static Result<std::string> inflate_all(int fd) {
    GzipInflater inflater(fd);
    std::string out;
    for (;;) {
      auto block = TRY_VALUE(inflater.next());
      if (block.empty()) return out;
      out.append(block.data(), block.size());
    }
  }

  int fd_ = -1;
};

TEST_F(GzipInflaterTest, HandsOutTheWholeStreamInOrder) {
  struct Case {
    const char* name;
    std::string plain;
    std::string file;
  };
  const std::string big = random_bytes(6 << 20);  // more than all blocks together
  const std::string text(3 << 20, 'x');           // a tiny input inflating to many blocks
  const Case cases[] = {
      {"empty member", "", gzip("")},
      {"small", "hello", gzip("hello")},
      {"larger than the blocks", big, gzip(big)},
      {"highly compressed", text, gzip(text)},
      {"two members, as gzip(1) concatenates", "hello world", gzip("hello ") + gzip("world")},
      {"trailing bytes that start no member", "hello", gzip("hello") + std::string(512, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fd_ >= 0) ::close(fd_);
    auto out = inflate_all(file_with(c.file));
    ASSERT_TRUE(out.ok()) << out.error().message;
    EXPECT_TRUE(*out == c.plain);
  }
}

TEST_F(GzipInflaterTest, BrokenStreamsEndInAnError) {
  const std::string good = gzip(random_bytes(300000));
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 6] ^= 0x01;  // inside the CRC-32 of the trailer
  std::string bad_data = good;
  bad_data[good.size() / 2] ^= 0x55;
  struct Case {
    const char* name;
    std::string file;
    const char* error;
  };
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2),
       "The update package ends inside its compressed data"},
      {"trailer missing", good.substr(0, good.size() - 4),
       "The update package ends inside its compressed data"},
      {"wrong checksum", bad_crc, "The update package's compressed data is damaged: incorrect data check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (fd_ >= 0) ::close(fd_);
    auto out = inflate_all(file_with(c.file));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().message, c.error);
  }
  ::close(fd_);
  auto out = inflate_all(file_with(bad_data));
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().message.rfind("The update package's compressed data is damaged: ", 0), 0u)
      << out.error().message;
}

TEST_F(GzipInflaterTest, StopsWhenTheReaderGivesUpEarly) {
  // The thread is blocked on full blocks when the reader goes; the destructor must not hang.
  const int fd = file_with(gzip(random_bytes(8 << 20)));
  GzipInflater inflater(fd);
  auto first = inflater.next();
  ASSERT_TRUE(first.ok());
  EXPECT_FALSE(first->empty());
}

TEST_F(GzipInflaterTest, RecognisesTheMagic) {
  EXPECT_TRUE(GzipInflater::starts_with_gzip(file_with(gzip("x"))));
  ::close(fd_);
  EXPECT_FALSE(GzipInflater::starts_with_gzip(file_with("plain tar")));
  ::close(fd_);
  EXPECT_FALSE(GzipInflater::starts_with_gzip(file_with("")));
}

}  // namespace
}  // namespace webshell::updater
