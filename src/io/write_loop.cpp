#include "io/write_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.h"

namespace tolvane {
namespace {

constexpr std::size_t kZeroBlock = std::size_t{64} << 10;
const std::uint8_t kZeros[kZeroBlock] = {};

}  // namespace

void WriteFully(int fd, const std::uint8_t* data, std::size_t size, std::optional<off_t> offset,
                const std::string& shown) {
  while (size > 0) {
    const ssize_t written = offset ? pwrite(fd, data, size, *offset) : write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // A stream handed over set not to wait; wait here all the same.
      pollfd ready{fd, POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (written <= 0) {
      // A write of nothing is a full disk that the system did not name.
      throw Error(ErrorKind::kWriteFailed, shown, written < 0 ? errno : ENOSPC);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    if (offset) {
      *offset += written;
    }
  }
}

void WriteZerosFully(int fd, std::uint64_t size, std::optional<off_t> offset,
                     const std::string& shown) {
  while (size > 0) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZeroBlock));
    WriteFully(fd, kZeros, part, offset, shown);
    if (offset) {
      *offset += static_cast<off_t>(part);
    }
    size -= part;
  }
}

}  // namespace tolvane
