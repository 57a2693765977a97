/*
 * Copies from a span of bytes and cuts each delivered part off its front, so the next call
 * continues there.
 */
#include "memory_source.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

std::size_t MemorySource::ReadScattered(std::span<const ByteRange> ranges) {
  std::size_t delivered = 0;
  for (const ByteRange& range : ranges) {
    const std::size_t n = std::min(range.size, bytes_.size());
    // An empty span may hold a null pointer, which memcpy must not get even for 0 bytes.
    if (n > 0) {
      std::memcpy(range.data, bytes_.data(), n);
    }
    bytes_ = bytes_.subspan(n);
    delivered += n;
    if (n < range.size) {
      break;
    }
  }
  return delivered;
}

}  // namespace tolvane
