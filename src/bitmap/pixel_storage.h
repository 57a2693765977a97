#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// A zeroed block of memory for pixels. Large blocks are mapped straight from
// the system as untouched zero pages, so a picture costs memory only where
// pixels are written, and they are asked for with huge pages.
class PixelStorage {
 public:
  PixelStorage() = default;
  // Raises "Out of system resources" when the block cannot be had.
  explicit PixelStorage(std::size_t size);
  ~PixelStorage();
  PixelStorage(PixelStorage&& other) noexcept;
  PixelStorage& operator=(PixelStorage&& other) noexcept;
  PixelStorage(const PixelStorage&) = delete;
  PixelStorage& operator=(const PixelStorage&) = delete;

  std::uint8_t* data() const { return data_; }

 private:
  void Release() noexcept;

  std::uint8_t* data_ = nullptr;
  void* mapping_ = nullptr;  // where the block was mapped; null for small blocks
  std::size_t mapping_size_ = 0;
};

}  // namespace tolvane
