#pragma once

#include <cstddef>
#include <cstdint>

#include "bitmap/bmp_header.h"
#include "bitmap/picture_format.h"
#include "io/output_file.h"

namespace tolvane {

// Writes one BMP into an output file: the header, then the pixel array's
// rows, bottom row first, each as a Bitmap565 stores it. This is where an
// empty picture (width or height 0) becomes an empty file. The caller
// opened the output file; Commit completes it once every row is written.
//
// An existing file overwritten in place carries the mark of an unfinished
// file (MarkedIncomplete), flushed to the disk before any row, until its rows
// are flushed too; only then does the real header go in, so an interrupted
// overwrite never looks whole, also after a power cut.
class BmpFileWriter final : public PictureFileWriter {
 public:
  // Raises an error for a picture too large for the format before the file
  // is touched; then gets the file ready for the BMP's length (see
  // OutputFile::Open) and writes the header.
  BmpFileWriter(OutputFile& file, std::int32_t width, std::int32_t height);

  // The next `count` stored rows, front to back: `rows` holds them one after
  // the other, the lowest first.
  void WriteRows(const std::uint8_t* rows, std::size_t count) override;
  // The next `count` stored rows, all 0.
  void WriteZeroRows(std::size_t count) override;

  // Stored rows at their place, `first` counted from the bottom row; only
  // where the file is seekable.
  bool TakesRowsAtPlaces() const override { return file_.Seekable(); }
  void WriteRowsAt(std::size_t first, const std::uint8_t* rows, std::size_t count) override;
  void WriteZeroRowsAt(std::size_t first, std::size_t count) override;

  // Completes the file (see OutputFile::Commit).
  OutputFile::Result Commit() override;

 private:
  std::uint64_t RowOffset(std::size_t row) const { return kBmpHeaderSize + row * stride_; }
  void WritePendingHeader();

  OutputFile& file_;
  std::uint64_t stride_;
  BmpHeader header_;
  BmpHeader first_header_{};       // what goes first: the header, or it marked unfinished
  bool header_pending_ = false;    // not yet written
  bool header_held_back_ = false;  // the real header goes in only at Commit
};

}  // namespace tolvane
