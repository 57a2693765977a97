/*
 * Serves reads from a span it does not own; Read goes through ReadAt, so both share one end check
 * and only Read moves the position.
 */
#include "io/memory_source.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

std::size_t MemorySource::Read(std::uint8_t* data, std::size_t size) {
  const std::size_t n = ReadAt(position_, data, size);
  position_ += n;
  return n;
}

std::size_t MemorySource::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  if (offset >= bytes_.size()) {
    return 0;
  }
  // Cannot wrap, as offset is below the size here.
  const std::size_t n = std::min<std::size_t>(size, bytes_.size() - offset);
  if (n > 0) {
    std::memcpy(data, bytes_.data() + offset, n);
  }
  return n;
}

}  // namespace tolvane
