#include "cli/output_format.h"

#include <algorithm>

#include "bitmap/bmp_format.h"
#include "bitmap/png_format.h"

namespace tolvane {
namespace {

// More threads on one picture gain little once its blocks come faster
// than they are written, and each holds a few blocks' memory.
constexpr unsigned kMostThreadsForOnePicture = 8;

}  // namespace

std::unique_ptr<PictureFormat> OutputFormatFor(const Ras2BmpOptions& options, unsigned threads) {
  if (options.format == Ras2BmpOptions::Format::kPng) {
    return std::make_unique<PngFormat>(options.png_level.value_or(kDefaultPngLevel),
                                       std::clamp(threads, 1u, kMostThreadsForOnePicture));
  }
  return std::make_unique<BmpFormat>();
}

}  // namespace tolvane
