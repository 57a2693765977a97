#include "io/write_loop.h"

#include <poll.h>
#include <sys/uio.h>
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

void WriteBothFully(int fd, const std::uint8_t* first, std::size_t first_size,
                    const std::uint8_t* second, std::size_t second_size, const std::string& shown) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(first), first_size},
                    {const_cast<std::uint8_t*>(second), second_size}};
  ssize_t written = -1;
  do {
    written = writev(fd, parts, 2);
  } while (written < 0 && errno == EINTR);
  // What one call did not take goes through the ordinary loop, which also
  // waits for a stream and reports a failure.
  const std::size_t done = written > 0 ? static_cast<std::size_t>(written) : 0;
  if (done < first_size) {
    WriteFully(fd, first + done, first_size - done, std::nullopt, shown);
    WriteFully(fd, second, second_size, std::nullopt, shown);
  } else {
    WriteFully(fd, second + (done - first_size), second_size - (done - first_size), std::nullopt,
               shown);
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
