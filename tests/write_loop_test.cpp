// The write loop over a stream that takes a few kilobytes at a time: what
// reaches the other end is every byte once, in order, wherever a partial
// write ended.
#include "io/write_loop.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_bytes.h"

namespace tolvane {
namespace {

using test::Bytes;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 8));
  }
  return bytes;
}

// A socket pair whose writing end is set not to wait and has a small send
// buffer, so that each call takes only part of what it is given; the other
// end is read on a thread of its own until the writer closes.
class SlowStream {
 public:
  SlowStream() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    writer_ = ends[0];
    reader_ = ends[1];
    const int small = 4096;
    setsockopt(writer_, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(reader_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    fcntl(writer_, F_SETFL, fcntl(writer_, F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this] {
      std::uint8_t buffer[1000];
      for (;;) {
        const ssize_t got = read(reader_, buffer, sizeof buffer);
        if (got <= 0) {
          break;
        }
        read_.insert(read_.end(), buffer, buffer + got);
      }
    });
  }
  ~SlowStream() {
    CloseWriter();
    if (thread_.joinable()) {
      thread_.join();
    }
    close(reader_);
  }
  SlowStream(const SlowStream&) = delete;
  SlowStream& operator=(const SlowStream&) = delete;

  int Writer() const { return writer_; }

  // Everything the other end read, once the writer is closed.
  Bytes Take() {
    CloseWriter();
    thread_.join();
    return read_;
  }

 private:
  void CloseWriter() {
    if (writer_ >= 0) {
      close(writer_);
      writer_ = -1;
    }
  }

  int writer_ = -1;
  int reader_ = -1;
  Bytes read_;
  std::thread thread_;
};

TEST(WriteLoopTest, BothPartsReachAStreamWholeWhereverAPartialWriteEnds) {
  struct Case {
    std::size_t first, second;
  };
  // A first part far longer than the stream takes at once (the first write
  // ends inside it), a short one (it ends inside the second), and either empty.
  const std::vector<Case> cases = {
      {300'000, 54}, {54, 300'000}, {200'000, 200'000}, {0, 100'000}, {100'000, 0}};
  for (const Case& c : cases) {
    const std::string what = std::to_string(c.first) + " + " + std::to_string(c.second);
    const Bytes first = Pattern(c.first, 1);
    const Bytes second = Pattern(c.second, 101);
    SlowStream stream;
    WriteBothFully(stream.Writer(), first.data(), first.size(), second.data(), second.size(),
                   "stream");
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    const Bytes read = stream.Take();
    EXPECT_EQ(read.size(), expected.size()) << what;
    EXPECT_TRUE(read == expected) << what;
  }
}

TEST(WriteLoopTest, OnePartAndZerosReachAStreamWhole) {
  const Bytes data = Pattern(250'000, 9);
  SlowStream stream;
  WriteFully(stream.Writer(), data.data(), data.size(), std::nullopt, "stream");
  WriteZerosFully(stream.Writer(), 150'000, std::nullopt, "stream");
  Bytes expected = data;
  expected.resize(data.size() + 150'000, 0);
  const Bytes read = stream.Take();
  EXPECT_EQ(read.size(), expected.size());
  EXPECT_TRUE(read == expected);
}

}  // namespace
}  // namespace tolvane
