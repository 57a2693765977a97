#pragma once

#include <span>

#include "io/byte_source.h"

namespace tolvane {

// Serves bytes that are already in memory, such as a whole file read at once.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t Read(std::uint8_t* data, std::size_t size) override;

  bool CanReadAt() const override { return true; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  std::uint64_t Size() const override { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

}  // namespace tolvane
