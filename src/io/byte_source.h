#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Where the loader's bytes come from: a file, or bytes already in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills `data` with the next bytes and returns how many it delivered;
  // fewer than asked only when the input has ended.
  virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;
};

}  // namespace tolvane
