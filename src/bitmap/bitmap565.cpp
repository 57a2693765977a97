/*
 * Sizes the pixel block and finds rows in it, turning row numbers counted from the top into
 * offsets in bottom-up storage.
 */
#include "bitmap/bitmap565.h"

#include <utility>

#include "base/error.h"

namespace tolvane {

std::size_t Bitmap565::StrideFor(std::int32_t width) {
  // Rounds up to whole 32-bit units: width 3 gives (48 + 31) / 32 = 2 units, 8 bytes.
  return ((static_cast<std::size_t>(width) * 16 + 31) / 32) * 4;
}

void Bitmap565::SetSize(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) {
    throw Error("Invalid picture size");
  }
  const std::size_t size = StrideFor(width) * static_cast<std::size_t>(height);
  // Allocated before any member changes, so a throw here leaves the old picture intact.
  PixelStorage storage = size > 0 ? PixelStorage(size) : PixelStorage();
  storage_ = std::move(storage);
  width_ = width;
  height_ = height;
}

std::size_t Bitmap565::RowOffset(std::int32_t row) const {
  if (row < 0 || row >= height_) {
    throw Error("Scan line index out of range");
  }
  return static_cast<std::size_t>(height_ - 1 - row) * Stride();
}

std::uint8_t* Bitmap565::RowStart(std::int32_t row) {
  const std::size_t offset = RowOffset(row);
  // With width 0 a row can be in range although no storage was allocated.
  return storage_.data() ? storage_.data() + offset : nullptr;
}

const std::uint8_t* Bitmap565::RowStart(std::int32_t row) const {
  const std::size_t offset = RowOffset(row);
  return storage_.data() ? storage_.data() + offset : nullptr;
}

}  // namespace tolvane
