#pragma once

#include <span>

#include "io/byte_source.h"

namespace tolvane {

// Serves bytes that are already in memory, such as a whole file read at once.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Read(std::uint8_t* data, std::size_t size) override;

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace tolvane
