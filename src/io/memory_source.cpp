#include "io/memory_source.h"

#include <algorithm>
#include <cstring>

namespace tolvane {

std::size_t MemorySource::Read(std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, bytes_.size());
  if (n > 0) {
    std::memcpy(data, bytes_.data(), n);
  }
  bytes_ = bytes_.subspan(n);
  return n;
}

}  // namespace tolvane
