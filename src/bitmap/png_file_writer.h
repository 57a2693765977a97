#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "bitmap/picture_format.h"
#include "bitmap/png_block_compressor.h"
#include "bitmap/png_layout.h"
#include "io/output_file.h"

namespace tolvane {

// Writes one PNG (png_layout.h) into an output file, rows top first, as
// they come: they are widened, filtered and compressed in blocks, on up to
// `threads` threads at once, and written in order, so memory stays at a
// few blocks whatever the picture.
//
// The file is opened for the most bytes the picture can take (so an
// overwrite in place reserves them before an old byte changes) and ends at
// its length at Commit. An existing file overwritten in place begins with
// this program's mark in place of the signature (flushed to the disk
// before any other byte) until every other byte is flushed too; only then
// does the signature go in.
class PngFileWriter final : public PictureFileWriter {
 public:
  // `level`: zlib's, 0 to 9.
  PngFileWriter(OutputFile& file, std::int32_t width, std::int32_t height, int level,
                unsigned threads);

  void WriteRows(const std::uint8_t* rows, std::size_t count) override;
  void WriteZeroRows(std::size_t count) override;
  OutputFile::Result Commit() override;

 private:
  void AddRow(const std::uint8_t* row);
  void EndBlock();
  void WriteDone(bool wait);
  void WriteBlock(const PngBlock& block);

  OutputFile& file_;
  std::int32_t width_;
  std::uint64_t height_;
  int level_;
  std::size_t row_bytes_;            // of a 5-6-5 row
  std::size_t block_rows_;           // rows a block holds
  std::size_t context_rows_;         // rows a block is given before its own, at most
  std::uint64_t rows_in_ = 0;        // rows given so far
  std::unique_ptr<PngBlock> block_;  // the one being filled
  PngBlockCompressor compressor_;
  bool first_chunk_ = true;
  bool head_held_back_ = false;        // the signature goes in only at Commit
  std::vector<std::uint8_t> pending_;  // bytes to go out with the next block
  std::uint32_t adler_ = 1;            // of the whole stream so far
  std::uint64_t length_ = 0;           // written so far
  std::vector<std::uint8_t> zero_row_;
};

}  // namespace tolvane
