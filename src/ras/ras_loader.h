#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap/bitmap565.h"
#include "io/byte_source.h"
#include "ras/ras_header.h"

namespace tolvane {

// Reads a ras file into the bitmap, resizing it to the picture's size.
// A file shorter than its header or its pixels loads all the same: the bytes
// it lacks count as 0. Only regular files are read: anything else (a FIFO,
// a device) raises "Cannot open file <path>". Failures are raised as Error.
void LoadRasFile(const std::string& path, Bitmap565& bitmap);

// The same for a ras file that is already in memory.
void LoadRasBytes(std::span<const std::uint8_t> bytes, Bitmap565& bitmap);

// The loader itself, over any source of bytes.
void LoadRas(ByteSource& source, Bitmap565& bitmap);

// The part after the header, which the caller has read already: sizes the
// bitmap to the header, then fills it. Returns the pixel bytes the source
// held (fewer than the picture needs where the file is short).
std::uint64_t SizeBitmapAndReadRasPixels(ByteSource& source, const RasHeader& header,
                                         Bitmap565& bitmap);

// Fills a bitmap that already has the header's size (and fresh, zeroed
// storage) with the pixels that follow the header; returns the pixel bytes
// the source held.
std::uint64_t ReadRasPixelsIntoSizedBitmap(ByteSource& source, const RasHeader& header,
                                           Bitmap565& bitmap);

}  // namespace tolvane
