/*
 * Plays the far end of a FIFO on a background thread, so that a test can use the near end from its
 * own. The constructors open the FIFO and hand the descriptor to the thread, which alone touches
 * bytes_ until it is joined. The destructors join, so no thread outlives the object it points
 * into.
 */
#include "fifo_threads.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <utility>

namespace tolvane::test {
namespace {

constexpr int kPatienceMs = 20000;

}  // namespace

FifoReader::FifoReader(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  thread_ = std::thread([this] {
    // A FIFO that no writer has opened yet polls as quiet, not as hung up.
    pollfd ready{fd_, POLLIN, 0};
    // The limit holds for each wait, not for the whole transfer: a slow writer that keeps sending
    // is not cut off.
    while (poll(&ready, 1, kPatienceMs) > 0) {
      std::uint8_t buffer[65536];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      // Zero bytes mean that the last writer has closed; EAGAIN and EINTR only mean another try.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        break;
      }
      if (got > 0) {
        bytes_.insert(bytes_.end(), buffer, buffer + got);
      }
    }
  });
}

FifoReader::~FifoReader() {
  if (thread_.joinable()) {
    thread_.join();
  }
  close(fd_);
}

Bytes FifoReader::Take() {
  // The join comes first because the thread appends to bytes_ without a lock.
  if (thread_.joinable()) {
    thread_.join();
  }
  return std::move(bytes_);
}

// Opened O_RDWR because O_WRONLY with O_NONBLOCK fails while the FIFO has no reader.
FifoWriter::FifoWriter(const std::string& path, Bytes bytes)
    : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), bytes_(std::move(bytes)) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  thread_ = std::thread([this] {
    std::size_t sent = 0;
    pollfd ready{fd_, POLLOUT, 0};
    while (sent < bytes_.size() && poll(&ready, 1, kPatienceMs) > 0) {
      const ssize_t put = write(fd_, bytes_.data() + sent, bytes_.size() - sent);
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    // Closed only once the reader has taken every byte: a FIFO that nobody
    // has open loses what it holds.
    for (int waited = 0; waited < kPatienceMs; ++waited) {
      int unread = 0;
      if (ioctl(fd_, FIONREAD, &unread) != 0 || unread == 0) {
        break;
      }
      // One millisecond a turn, so kPatienceMs turns come to about 20 s.
      usleep(1000);
    }
    close(fd_);
  });
}

FifoWriter::~FifoWriter() {
  thread_.join();
}

}  // namespace tolvane::test
