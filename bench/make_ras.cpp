// make_ras WIDTH HEIGHT OUT.ras: writes a test picture for the benchmarks.
#include <cstdio>
#include <cstdlib>

#include "ras_pattern.h"

// Checks both sizes before WriteRasPattern opens the output, and exits with 2 for bad arguments or
// 1 for a failed write.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_ras WIDTH HEIGHT OUT.ras\n");
    return 2;
  }
  const long width = std::strtol(argv[1], nullptr, 10);
  const long height = std::strtol(argv[2], nullptr, 10);
  // Text that does not start with a number parses as 0 and is refused here; 65536 would wrap to 0
  // in the 16-bit casts below.
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    std::fprintf(stderr, "make_ras: width and height must be 1 to 65535\n");
    return 2;
  }
  if (!tolvane::bench::WriteRasPattern(argv[3], static_cast<std::uint16_t>(width),
                                       static_cast<std::uint16_t>(height))) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
