#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bitmap/bitmap565.h"

namespace tolvane {

// A 16-bit BI_BITFIELDS BMP: file header, info header and the three masks.
constexpr std::size_t kBmpHeaderSize = 66;

using BmpHeader = std::array<std::uint8_t, kBmpHeaderSize>;

class ReplacingFile;

// The header for a picture of that size; raises an error when the file would
// be too large for the format's 32-bit size fields.
BmpHeader MakeBmpHeader(std::int32_t width, std::int32_t height);

// Writes the BMP of the bitmap, whose header was made already, to the file.
void WriteBmp(const Bitmap565& bitmap, const BmpHeader& header, ReplacingFile& file);

// Writes the bitmap to `path` as a BMP, replacing any file of that name.
// An empty bitmap gives an empty file. A failure leaves what was at `path`.
void SaveBmpFile(const Bitmap565& bitmap, const std::string& path);

}  // namespace tolvane
