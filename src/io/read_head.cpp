/*
 * Loops over positioned reads until the buffer is full, since one read may return less than was
 * asked.
 */
#include "io/read_head.h"

#include <unistd.h>

#include <cerrno>

namespace tolvane {

std::size_t ReadHead(int fd, std::uint8_t* data, std::size_t size) noexcept {
  return ReadBytesAt(fd, 0, data, size);
}

std::size_t ReadBytesAt(int fd, std::uint64_t offset, std::uint8_t* data,
                        std::size_t size) noexcept {
  std::size_t got = 0;
  while (got < size) {
    // With 100 of 512 bytes in, this asks for 412 more at offset + 100.
    const ssize_t part = pread(fd, data + got, size - got, static_cast<off_t>(offset + got));
    if (part < 0 && errno == EINTR) {
      continue;
    }
    // Zero means end of file; an error ends the loop too, keeping the bytes already read.
    if (part <= 0) {
      break;
    }
    got += static_cast<std::size_t>(part);
  }
  return got;
}

}  // namespace tolvane
