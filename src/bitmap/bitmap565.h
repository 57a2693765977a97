#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/pixel_storage.h"

namespace tolvane {

// A 16-bit 5-6-5 picture held exactly as the pixel array of a bottom-up BMP:
// rows of Stride() bytes, the bottom row first, each pixel a little-endian word.
class Bitmap565 {
 public:
  static constexpr std::uint16_t kRedMask = 0xF800;
  static constexpr std::uint16_t kGreenMask = 0x07E0;
  static constexpr std::uint16_t kBlueMask = 0x001F;

  // Bytes per stored row for a given width: 2 * width rounded up to 4.
  static std::size_t StrideFor(std::int32_t width);

  std::int32_t Width() const { return width_; }
  std::int32_t Height() const { return height_; }
  std::size_t Stride() const { return StrideFor(width_); }
  bool Empty() const { return width_ == 0 || height_ == 0; }

  // Each resize gives the bitmap fresh, zeroed storage; on failure the
  // bitmap keeps its old size and pixels.
  void SetWidth(std::int32_t width) { SetSize(width, height_); }
  void SetHeight(std::int32_t height) { SetSize(width_, height); }
  void SetSize(std::int32_t width, std::int32_t height);

  // The row counted from the top (row 0 is the top row).
  std::uint8_t* RowStart(std::int32_t row);
  const std::uint8_t* RowStart(std::int32_t row) const;

  // The whole storage block, Stride() * Height() bytes, as a BMP stores it.
  const std::uint8_t* Data() const { return storage_.data(); }
  std::size_t DataSize() const { return Stride() * static_cast<std::size_t>(height_); }

 private:
  std::size_t RowOffset(std::int32_t row) const;

  std::int32_t width_ = 0;
  std::int32_t height_ = 0;
  PixelStorage storage_;
};

}  // namespace tolvane
