#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tolvane {

// The one widening of 5-6-5 fields to 8 bits, for everything that shows or
// stores a picture in 8 bits a channel: each field's top bits are repeated
// in the new low bits, so that 0 stays 0, the largest field value becomes
// 255, and the field is the top 5 (6) bits of the result.
constexpr std::uint32_t WidenFive(std::uint32_t field) {
  return field << 3 | field >> 2;
}
constexpr std::uint32_t WidenSix(std::uint32_t field) {
  return field << 2 | field >> 4;
}

constexpr std::uint32_t RedOf(std::uint16_t pixel) {
  return pixel >> 11;
}
constexpr std::uint32_t GreenOf(std::uint16_t pixel) {
  return (pixel >> 5) & 0x3F;
}
constexpr std::uint32_t BlueOf(std::uint16_t pixel) {
  return pixel & 0x1F;
}

// Little-endian 5-6-5 pixels to 0xFFRRGGBB. A plain loop over words, for
// the compiler to vectorise.
inline void Rgb565ToRgb32(const std::uint8_t* source, std::uint32_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint16_t pixel;
    std::memcpy(&pixel, source + 2 * i, 2);
    target[i] = 0xFF000000u | WidenFive(RedOf(pixel)) << 16 | WidenSix(GreenOf(pixel)) << 8 |
                WidenFive(BlueOf(pixel));
  }
}

// Little-endian 5-6-5 pixels to 8-bit R, G, B bytes, three a pixel.
inline void Rgb565ToRgb24(const std::uint8_t* source, std::uint8_t* target, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto pixel = static_cast<std::uint16_t>(source[2 * i] | source[2 * i + 1] << 8);
    target[3 * i] = static_cast<std::uint8_t>(WidenFive(RedOf(pixel)));
    target[3 * i + 1] = static_cast<std::uint8_t>(WidenSix(GreenOf(pixel)));
    target[3 * i + 2] = static_cast<std::uint8_t>(WidenFive(BlueOf(pixel)));
  }
}

}  // namespace tolvane
