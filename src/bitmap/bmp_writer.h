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

class OutputFile;

// The header for a picture of that size; raises an error when the file would
// be too large for the format's 32-bit size fields.
BmpHeader MakeBmpHeader(std::int32_t width, std::int32_t height);

// Writes one BMP into an output file: the header, then the pixel array's
// rows, bottom row first, each Stride() bytes as a Bitmap565 stores it. This
// is where an empty picture (width or height 0) becomes an empty file. The
// caller opened the output file and commits it once every row is written.
class BmpFileWriter {
 public:
  // Raises an error for a picture too large for the format before the file
  // is touched; then gets the file ready for the BMP's length (see
  // OutputFile::Open) and writes the header.
  BmpFileWriter(OutputFile& file, std::int32_t width, std::int32_t height);

  std::size_t Stride() const { return stride_; }

  // The next `count` stored rows, front to back: `rows` holds them one after
  // the other, the lowest first.
  void WriteRows(const std::uint8_t* rows, std::size_t count);
  // The next `count` stored rows, all 0.
  void WriteZeroRows(std::size_t count);

  // Stored rows at their place, `first` counted from the bottom row; only
  // where the file is seekable.
  void WriteRowsAt(std::size_t first, const std::uint8_t* rows, std::size_t count);
  void WriteZeroRowsAt(std::size_t first, std::size_t count);

 private:
  std::uint64_t RowOffset(std::size_t row) const { return kBmpHeaderSize + row * stride_; }

  OutputFile& file_;
  std::uint64_t stride_;
};

// Writes the bitmap to `path` as a BMP, replacing any file of that name (see
// OutputFile for how). An empty bitmap gives an empty file. A failure leaves
// what was at `path`, except where the file had to be overwritten in place.
void SaveBmpFile(const Bitmap565& bitmap, const std::string& path);

}  // namespace tolvane
