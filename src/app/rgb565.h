#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane {

// Widens little-endian 5-6-5 pixels to 0xFFRRGGBB by repeating each field's
// top bits in the new low bits, so that 0 stays 0 and the largest field
// value becomes 255. A plain loop over words, for the compiler to vectorise.
inline void Rgb565ToRgb32(const std::uint8_t* source, std::uint32_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t pixel;
    std::memcpy(&pixel, source + 2 * i, 2);
    const std::uint32_t r = pixel >> 11;
    const std::uint32_t g = (pixel >> 5) & 0x3F;
    const std::uint32_t b = pixel & 0x1F;
    target[i] =
        0xFF000000u | ((r << 3 | r >> 2) << 16) | ((g << 2 | g >> 4) << 8) | (b << 3 | b >> 2);
  }
}

}  // namespace tolvane
