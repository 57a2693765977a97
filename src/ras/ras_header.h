#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "io/byte_source.h"

namespace tolvane {

// The fixed header that starts every ras file. Its words are little-endian
// and lie at odd offsets; the pixels after it are big-endian.
struct RasHeader {
  static constexpr std::size_t kSize = 14;
  using Bytes = std::array<std::uint8_t, kSize>;

  std::uint16_t factor_a = 0;
  std::uint16_t width = 0;
  std::uint16_t factor_b = 0;
  std::uint16_t spare_word = 0;
  // factor_b * factor_a; a product that does not fit is refused by Decode.
  std::int32_t height = 0;

  // Raises an error when the height product is 2^31 rows or more.
  static RasHeader Decode(const Bytes& bytes);
  // Whether Decode takes these bytes.
  static bool Decodes(const Bytes& bytes);
};

// Reads the header that starts the source; bytes it lacks count as 0.
RasHeader ReadRasHeader(ByteSource& source);

}  // namespace tolvane
