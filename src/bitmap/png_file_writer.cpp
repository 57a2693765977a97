#include "bitmap/png_file_writer.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "base/big_endian.h"
#include "base/error.h"
#include "bitmap/bitmap565.h"
#include "io/temporary_content.h"
#include "io/test_hooks.h"

namespace tolvane {
namespace {

static_assert(kTemporaryHeadLength >= kPngHeadSize, "the check of a temporary sees its head");

// Also before any file is written: a run may first rid its output folders
// of the temporaries that killed runs left.
[[maybe_unused]] const bool kTemporariesRecognised = RecogniseTemporariesBy(&MayBePngBeingWritten);

// Deflate refers back at most this far: the rows whose filtered bytes lie
// so far before a block are given to it, and the row above them.
constexpr std::uint64_t kWindow = std::uint64_t{32} << 10;

}  // namespace

PngFileWriter::PngFileWriter(OutputFile& file, std::int32_t width, std::int32_t height, int level,
                             unsigned threads)
    : file_(file),
      width_(width),
      height_(static_cast<std::uint64_t>(height)),
      level_(level),
      row_bytes_(std::size_t{2} * static_cast<std::size_t>(width)),
      block_rows_(PngBlockRows(width)),
      context_rows_(
          static_cast<std::size_t>((kWindow + PngRowBytes(width) - 1) / PngRowBytes(width)) + 1),
      compressor_(width, level, threads) {
  if (!PngCanHold(width, height)) {
    throw Error("Picture too large for PNG");
  }
  const std::uint64_t bound = PngLengthBound(width, height);
  file_.Open(bound);
  if (bound == 0) {
    return;  // an empty picture gives an empty file
  }
  const PngHead head = MakePngHead(width, height);
  head_held_back_ = file_.InPlace();
  if (head_held_back_) {
    // On the disk before the first old byte changes: an overwrite cut
    // short at any moment, a power cut included, then never looks whole.
    const PngHead marked = MarkedIncomplete(head);
    file_.Write(marked.data(), marked.size());
    file_.Flush();
    length_ = marked.size();
  } else {
    pending_.assign(head.begin(), head.end());  // goes out with the first block
  }
  block_ = std::make_unique<PngBlock>();
}

void PngFileWriter::AddRow(const std::uint8_t* row) {
  PngBlock& block = *block_;
  block.rows.insert(block.rows.end(), row, row + row_bytes_);
  ++block.count;
  ++rows_in_;
  if (block.count == block_rows_ || rows_in_ == height_) {
    EndBlock();
  }
}

// Hands the full block to the compressor, and starts the next with the
// rows it needs of this one.
void PngFileWriter::EndBlock() {
  std::unique_ptr<PngBlock> next;
  PngBlock& full = *block_;
  full.last = rows_in_ == height_;
  if (!full.last) {
    next = std::make_unique<PngBlock>();
    const std::size_t held = full.context + full.count;
    next->context = std::min(context_rows_, held);
    const auto from = full.rows.end() - static_cast<std::ptrdiff_t>(next->context * row_bytes_);
    next->rows.reserve((next->context + block_rows_) * row_bytes_);
    next->rows.assign(from, full.rows.end());
  }
  compressor_.Add(std::move(block_));
  if (next) {
    // The first block was compressed in Add: its filter is known.
    next->filter = compressor_.ChosenFilter();
  }
  block_ = std::move(next);
  WriteDone(compressor_.Waiting() >= compressor_.MostWaiting());
}

// Writes the blocks compressed so far, in order; with `wait`, the oldest
// at least.
void PngFileWriter::WriteDone(bool wait) {
  while (auto block = compressor_.TakeOldest(wait)) {
    WriteBlock(*block);
    wait = false;
  }
}

// One IDAT chunk: the stream's header before the first block, its check
// value after the last.
void PngFileWriter::WriteBlock(const PngBlock& block) {
  adler_ = static_cast<std::uint32_t>(
      adler32_combine(adler_, block.adler, static_cast<z_off_t>(block.filtered_size)));
  std::uint8_t start[png_chunk::kData + 2];
  std::size_t start_size = png_chunk::kData;
  if (first_chunk_) {
    const auto header = ZlibHeader(level_);
    std::copy(header.begin(), header.end(), start + png_chunk::kData);
    start_size += header.size();
  }
  std::uint8_t trailer[4];
  const std::size_t trailer_size = block.last ? sizeof trailer : 0;
  if (block.last) {
    put_u32be(trailer, adler_);
  }
  const std::size_t data_size =
      start_size - png_chunk::kData + block.compressed.size() + trailer_size;
  put_u32be(start + png_chunk::kLength, static_cast<std::uint32_t>(data_size));
  std::memcpy(start + png_chunk::kType, "IDAT", 4);
  // libdeflate's check sums: the same values as zlib's, in less time.
  std::uint32_t crc = libdeflate_crc32(0, start + png_chunk::kType, start_size - png_chunk::kType);
  crc = libdeflate_crc32(crc, block.compressed.data(), block.compressed.size());
  crc = libdeflate_crc32(crc, trailer, trailer_size);
  first_chunk_ = false;

  pending_.insert(pending_.end(), start, start + start_size);
  file_.Write(pending_.data(), pending_.size(), block.compressed.data(), block.compressed.size());
  length_ += pending_.size() + block.compressed.size();
  pending_.assign(trailer, trailer + trailer_size);
  std::uint8_t crc_bytes[4];
  put_u32be(crc_bytes, static_cast<std::uint32_t>(crc));
  pending_.insert(pending_.end(), crc_bytes, crc_bytes + sizeof crc_bytes);
}

void PngFileWriter::WriteRows(const std::uint8_t* rows, std::size_t count) {
  const std::size_t stride = Bitmap565::StrideFor(width_);
  for (std::size_t i = 0; i < count; ++i) {
    AddRow(rows + i * stride);
  }
}

void PngFileWriter::WriteZeroRows(std::size_t count) {
  if (count > 0 && zero_row_.empty()) {
    zero_row_.assign(row_bytes_, 0);
  }
  for (std::size_t i = 0; i < count; ++i) {
    AddRow(zero_row_.data());
  }
}

OutputFile::Result PngFileWriter::Commit() {
  if (height_ > 0 && width_ > 0) {
    if (rows_in_ != height_) {
      throw Error("the picture's rows are not all written");
    }
    WriteDone(true);
    while (compressor_.Waiting() > 0) {
      WriteDone(true);
    }
    const auto end = PngEnd();
    pending_.insert(pending_.end(), end.begin(), end.end());
    file_.Write(pending_.data(), pending_.size());
    length_ += pending_.size();
    pending_.clear();
  }
  PauseAt("rows-written");
  file_.SetLength(length_);
  if (head_held_back_) {
    file_.Flush();
    file_.WriteAt(0, kPngSignature.data(), kPngSignature.size());
  }
  return file_.Commit();
}

}  // namespace tolvane
