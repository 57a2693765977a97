#pragma once

#include <cstdint>
#include <string>

#include "bitmap/bitmap565.h"
#include "file_bytes.h"

namespace tolvane::test {

// The BMP that the window saves for a ras file: loaded, then saved.
Bytes SavedBmpOf(const std::string& ras);

// The pixel at column x of the row counted y from the top.
std::uint16_t PixelAt(const Bitmap565& bitmap, std::int32_t x, std::int32_t y);

}  // namespace tolvane::test
