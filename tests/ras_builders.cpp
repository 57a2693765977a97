/*
 * Builds ras files in memory for the tests, along with the pixels a loader should give for them.
 * RandomRas picks header factors and random pixels and passes both to MakeRas; CutAfter then
 * shortens the file and adjusts the pixels together, so that the two still match.
 */
#include "ras_builders.h"

#include <random>
#include <stdexcept>
#include <string>

#include "io/memory_source.h"
#include "ras/ras_header.h"
#include "ras/ras_rows.h"

namespace tolvane::test {

Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels) {
  Bytes file = {0xA1,
                0xA2,
                0xA3,  // lead bytes
                static_cast<std::uint8_t>(factor_a),
                static_cast<std::uint8_t>(factor_a >> 8),
                static_cast<std::uint8_t>(width),
                static_cast<std::uint8_t>(width >> 8),
                static_cast<std::uint8_t>(factor_b),
                static_cast<std::uint8_t>(factor_b >> 8),
                0xB1,
                0xB2,  // spare word
                0xC1,
                0xC2,
                0xC3};  // tail bytes
  for (std::uint16_t pixel : pixels) {
    file.push_back(static_cast<std::uint8_t>(pixel >> 8));
    file.push_back(static_cast<std::uint8_t>(pixel));
  }
  return file;
}

const std::vector<std::uint16_t>& TestPixels() {
  static const std::vector<std::uint16_t> pixels = {
      0xF800, 0x07E0, 0x001F,  // top row: red, green, blue
      0x1234, 0xFFFF, 0x0841,  // bottom row
  };
  return pixels;
}

RandomRas::RandomRas(std::uint16_t width, std::uint32_t rows, std::uint32_t seed)
    : pixels(std::size_t{width} * rows) {
  // Each factor is a 16-bit header word, so this looks for the smallest divisor whose quotient
  // fits too: 70000 rows become 2 and 35000.
  std::uint32_t factor_a = 1;
  while (rows / factor_a > 65535 || rows % factor_a != 0) {
    ++factor_a;
  }
  // A prime such as 65537 ends the loop with itself as the factor, which no header word can hold.
  if (factor_a > 65535) {
    throw std::invalid_argument("no header factors for " + std::to_string(rows) + " rows");
  }
  std::mt19937 random(seed);
  for (auto& pixel : pixels) {
    pixel = static_cast<std::uint16_t>(random());
  }
  file = MakeRas(width, static_cast<std::uint16_t>(factor_a),
                 static_cast<std::uint16_t>(rows / factor_a), pixels);
}

void RandomRas::CutAfter(std::size_t pixel_bytes) {
  file.resize(RasHeader::kSize + pixel_bytes);
  // Pixels from the cut on become 0 first. With 5 bytes kept, pixels 0 and 1 stay, and pixel 2
  // then gets the fifth byte as its high half.
  for (std::size_t i = pixel_bytes / 2; i < pixels.size(); ++i) {
    pixels[i] = 0;
  }
  if (pixel_bytes % 2 == 1) {
    pixels[pixel_bytes / 2] = static_cast<std::uint16_t>(file.back() << 8);
  }
}

std::size_t BatchRowsFor(std::uint16_t width, std::size_t batch_bytes) {
  // The reader is asked for its batch size alone, so an empty source will do.
  MemorySource nothing({});
  return PixelRowReader(nothing, std::size_t{2} * width,
                        batch_bytes > 0 ? batch_bytes : PixelRowReader::kBatchBytes)
      .BatchRows();
}

}  // namespace tolvane::test
