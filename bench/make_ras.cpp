// make_ras [--scan SEED] WIDTH HEIGHT OUT.ras: writes a test picture for the
// benchmarks; with --scan, a smooth one with seeded noise, as a scan looks.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ras_pattern.h"

int main(int argc, char** argv) {
  bool scan = false;
  unsigned long seed = 0;
  if (argc == 6 && std::strcmp(argv[1], "--scan") == 0) {
    scan = true;
    seed = std::strtoul(argv[2], nullptr, 10);
    argv += 2;
    argc -= 2;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_ras [--scan SEED] WIDTH HEIGHT OUT.ras\n");
    return 2;
  }
  const long width = std::strtol(argv[1], nullptr, 10);
  const long height = std::strtol(argv[2], nullptr, 10);
  if (width < 1 || width > 65535 || height < 1 || height > 65535) {
    std::fprintf(stderr, "make_ras: width and height must be 1 to 65535\n");
    return 2;
  }
  const auto w = static_cast<std::uint16_t>(width);
  const auto h = static_cast<std::uint16_t>(height);
  const bool written =
      scan ? tolvane::bench::WriteScanPattern(argv[3], w, h, static_cast<std::uint32_t>(seed))
           : tolvane::bench::WriteRasPattern(argv[3], w, h);
  if (!written) {
    std::perror(argv[3]);
    return 1;
  }
  return 0;
}
