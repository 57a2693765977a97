/*
 * Stores and reads 16-bit and 32-bit values byte by byte, lowest first, whatever the machine's
 * byte order or the pointer's alignment.
 */
#pragma once

#include <cstdint>

namespace tolvane {

inline void put_u16le(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

inline void put_u32le(std::uint8_t* at, std::uint32_t value) {
  put_u16le(at, static_cast<std::uint16_t>(value));
  put_u16le(at + 2, static_cast<std::uint16_t>(value >> 16));
}

inline std::uint16_t get_u16le(const std::uint8_t* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

inline std::uint32_t get_u32le(const std::uint8_t* at) {
  // Widened before the shift: a promoted signed int would overflow once the upper half reaches
  // 0x8000.
  return get_u16le(at) | (static_cast<std::uint32_t>(get_u16le(at + 2)) << 16);
}

}  // namespace tolvane
