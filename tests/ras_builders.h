#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_bytes.h"

namespace tolvane::test {

// A ras file: the header words at their offsets, then the pixels (given top
// row first) as big-endian words. The header's free bytes get fill values
// so that a loader that reads them shows up.
Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels);

// A small picture whose rows, columns and channels all differ: 3 x 2, so
// its rows need fill bytes, with pure red, green and blue among its pixels.
constexpr std::uint16_t kTestWidth = 3;
constexpr std::uint16_t kTestHeight = 2;
const std::vector<std::uint16_t>& TestPixels();

// A picture of random pixels (given top row first) and its ras file, whose
// height `rows` is split into two header factors.
struct RandomRas {
  RandomRas(std::uint16_t width, std::uint32_t rows, std::uint32_t seed);
  // Cuts the file after `pixel_bytes` bytes of pixels and makes `pixels`
  // what a loader gives for the cut file: 0 where the file ends, and a lone
  // last byte as the high byte of its pixel.
  void CutAfter(std::size_t pixel_bytes);

  std::vector<std::uint16_t> pixels;
  Bytes file;
};

// How many rows of a picture `width` pixels wide the loader (or, given the
// converter's batch size, the converter) reads in one go, so that a test can
// make files that cross, or end on, batch boundaries.
std::size_t BatchRowsFor(std::uint16_t width, std::size_t batch_bytes = 0);

}  // namespace tolvane::test
