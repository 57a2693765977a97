#pragma once

#include <string>

#include "bitmap/bitmap565.h"
#include "bitmap/bmp_file_writer.h"
#include "bitmap/bmp_header.h"

namespace tolvane {

// Writes the bitmap to `path` as a BMP, replacing any file of that name (see
// OutputFile for how). An empty bitmap gives an empty file. A failure leaves
// what was at `path`, except where the file had to be overwritten in place.
void SaveBmpFile(const Bitmap565& bitmap, const std::string& path);

}  // namespace tolvane
