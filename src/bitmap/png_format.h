#pragma once

#include "bitmap/picture_format.h"

namespace tolvane {

// The level of compression a PNG gets unless asked otherwise: zlib's own
// balance of time and size, made fast by compressing a large picture's
// blocks on several processors at once.
constexpr int kDefaultPngLevel = 6;

// 8-bit RGB PNG with an sBIT chunk of 5, 6, 5 (png_layout.h), rows top
// first, written by PngFileWriter: exact, every 5-6-5 pixel is the top
// bits of its widened channels.
class PngFormat final : public PictureFormat {
 public:
  // `level`: 0 (stored) to 9 (smallest), as zlib and libdeflate count;
  // `threads`: how many compress one picture's blocks at once.
  PngFormat(int level, unsigned threads) : level_(level), threads_(threads) {}

  std::string_view Suffix() const override { return ".png"; }
  RowOrder Order() const override { return RowOrder::kTopDown; }
  bool CanHold(std::int32_t width, std::int32_t height) const override;
  void RefuseWhatItCannotHold(std::int32_t width, std::int32_t height) const override;
  // Whole: the signature, an IHDR of this size, depth 8 and colour type 2,
  // and an IEND at the end.
  ExistingPicture JudgeExisting(const OutputFile& file, std::int32_t width,
                                std::int32_t height) const override;
  bool IsMarkedIncomplete(std::span<const std::uint8_t> head) const override;
  bool MayBeBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) const override;
  std::unique_ptr<PictureFileWriter> Open(OutputFile& file, std::int32_t width,
                                          std::int32_t height) const override;

 private:
  int level_;
  unsigned threads_;
};

}  // namespace tolvane
