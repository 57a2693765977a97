// Writes a ras test picture of the given size: a smooth pattern whose rows,
// columns and channels all differ, so that any mix-up shows in the output.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_ras WIDTH HEIGHT OUT.ras\n");
    return 2;
  }
  const long width = std::strtol(argv[1], nullptr, 10);
  const long height = std::strtol(argv[2], nullptr, 10);
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    std::fprintf(stderr, "make_ras: width and height must be 1 to 65535\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[3], "wb");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  // factor_a = 1, factor_b = height.
  const unsigned char header[14] = {0,
                                    0,
                                    0,
                                    1,
                                    0,
                                    static_cast<unsigned char>(width),
                                    static_cast<unsigned char>(width >> 8),
                                    static_cast<unsigned char>(height),
                                    static_cast<unsigned char>(height >> 8),
                                    0,
                                    0,
                                    0,
                                    0,
                                    0};
  std::fwrite(header, 1, sizeof header, out);
  std::vector<unsigned char> row(2 * static_cast<std::size_t>(width));
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < width; ++x) {
      const unsigned red = static_cast<unsigned>(x * 32 / width);
      const unsigned green = static_cast<unsigned>(y * 64 / height);
      const unsigned blue = static_cast<unsigned>((x ^ y) & 31);
      const unsigned pixel = red << 11 | green << 5 | blue;
      row[2 * x] = static_cast<unsigned char>(pixel >> 8);  // big-endian
      row[2 * x + 1] = static_cast<unsigned char>(pixel);
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  if (std::fclose(out) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
