/*
 * Writes and reads a 32-bit value highest byte first by shifting, so neither the host's byte order
 * nor alignment matters: 0x01020304 is stored as 01 02 03 04.
 */
#pragma once

#include <cstdint>

namespace tolvane {

inline void put_u32be(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t get_u32be(const std::uint8_t* at) {
  return static_cast<std::uint32_t>(at[0]) << 24 | static_cast<std::uint32_t>(at[1]) << 16 |
         static_cast<std::uint32_t>(at[2]) << 8 | at[3];
}

}  // namespace tolvane
