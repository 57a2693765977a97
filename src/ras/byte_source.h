#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane {

struct ByteRange {
  std::uint8_t* data;
  std::size_t size;
};

// Where the loader's bytes come from: a file, or bytes already in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills the ranges in order and returns how many bytes it delivered in all;
  // fewer than asked only when the input has ended.
  virtual std::size_t ReadScattered(std::span<const ByteRange> ranges) = 0;
};

}  // namespace tolvane
