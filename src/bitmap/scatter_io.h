#pragma once

#include <sys/uio.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

// Marks `done` bytes of pending[head...] as transferred after a readv or
// writev that may have stopped part of the way through an entry.
inline void ConsumeIovecs(std::vector<iovec>& pending, std::size_t& head, std::size_t done) {
  while (done > 0) {
    iovec& part = pending[head];
    const std::size_t used = std::min(done, part.iov_len);
    part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + used;
    part.iov_len -= used;
    done -= used;
    if (part.iov_len == 0) {
      ++head;
    }
  }
}

}  // namespace tolvane
