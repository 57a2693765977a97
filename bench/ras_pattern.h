#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::bench {

// Writes a ras picture whose pixel at (x, y), row by row from the top, is
// `pixel_at(x, y)`. Returns false when the file cannot be written.
template <typename PixelAt>
bool WriteRas(const std::string& path, std::uint16_t width, std::uint16_t height,
              PixelAt pixel_at) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    return false;
  }
  // factor_a = 1 and factor_b = height, so the height is the height.
  const unsigned char header[14] = {0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    static_cast<unsigned char>(width),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(height),
                                    static_cast<unsigned char>(height >> 8)};
  bool ok = std::fwrite(header, 1, sizeof header, out) == sizeof header;
  std::vector<unsigned char> row(2 * static_cast<std::size_t>(width));
  for (unsigned y = 0; y < height && ok; ++y) {
    for (unsigned x = 0; x < width; ++x) {
      const unsigned pixel = pixel_at(x, y);
      row[2 * x] = static_cast<unsigned char>(pixel >> 8);  // big-endian
      row[2 * x + 1] = static_cast<unsigned char>(pixel);
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  return std::fclose(out) == 0 && ok;
}

// Writes a ras test picture: a smooth pattern whose rows, columns and
// channels all differ, so that any mix-up shows in the output. Returns false
// when the file cannot be written.
inline bool WriteRasPattern(const std::string& path, std::uint16_t width, std::uint16_t height) {
  return WriteRas(path, width, height, [width, height](unsigned x, unsigned y) {
    const unsigned red = x * 32 / width;
    const unsigned green = y * 64 / height;
    const unsigned blue = (x ^ y) & 31;
    return red << 11 | green << 5 | blue;
  });
}

// Writes a ras picture as a scanned one looks: smooth gradients with a
// little noise on every channel, the same for the same `seed` (so that runs
// and machines compare). Returns false when the file cannot be written.
inline bool WriteScanPattern(const std::string& path, std::uint16_t width, std::uint16_t height,
                             std::uint32_t seed) {
  // xorshift32: small, fast and the same everywhere.
  std::uint32_t state = seed == 0 ? 0x9E3779B9u : seed;
  const auto noise = [&state](int spread) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return static_cast<int>(state % static_cast<std::uint32_t>(2 * spread + 1)) - spread;
  };
  const auto clamp = [](int value, int most) {
    return value < 0 ? 0 : value > most ? most : value;
  };
  return WriteRas(path, width, height, [&](unsigned x, unsigned y) {
    // Two slow waves across the page and a vignette, as light on paper.
    const double u = static_cast<double>(x) / width;
    const double v = static_cast<double>(y) / height;
    const double light = 0.55 + 0.3 * u * (1 - u) * 4 * v * (1 - v) + 0.1 * (u - v);
    const int red = clamp(static_cast<int>(31 * light) + noise(1), 31);
    const int green = clamp(static_cast<int>(63 * (light * 0.9 + 0.05 * u)) + noise(2), 63);
    const int blue = clamp(static_cast<int>(31 * (light * 0.8 + 0.1 * v)) + noise(1), 31);
    return static_cast<unsigned>(red << 11 | green << 5 | blue);
  });
}

}  // namespace tolvane::bench
