#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tolvane::bench {

// Writes a ras test picture: a smooth pattern whose rows, columns and
// channels all differ, so that any mix-up shows in the output. Returns false
// when the file cannot be written.
inline bool WriteRasPattern(const std::string& path, std::uint16_t width, std::uint16_t height) {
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
      const unsigned red = x * 32 / width;
      const unsigned green = y * 64 / height;
      const unsigned blue = (x ^ y) & 31;
      const unsigned pixel = red << 11 | green << 5 | blue;
      row[2 * x] = static_cast<unsigned char>(pixel >> 8);  // big-endian
      row[2 * x + 1] = static_cast<unsigned char>(pixel);
    }
    ok = std::fwrite(row.data(), 1, row.size(), out) == row.size();
  }
  return std::fclose(out) == 0 && ok;
}

}  // namespace tolvane::bench
