#pragma once

#include "bitmap/picture_format.h"

namespace tolvane {

// 16-bit BI_BITFIELDS BMP, rows bottom-up, written by BmpFileWriter: the
// format of the window's Save and ras2bmp's default.
class BmpFormat final : public PictureFormat {
 public:
  std::string_view Suffix() const override { return ".bmp"; }
  RowOrder Order() const override { return RowOrder::kBottomUp; }
  bool CanHold(std::int32_t width, std::int32_t height) const override;
  void RefuseWhatItCannotHold(std::int32_t width, std::int32_t height) const override;
  // Whole: the header of this picture and its length exactly.
  ExistingPicture JudgeExisting(const OutputFile& file, std::int32_t width,
                                std::int32_t height) const override;
  bool IsMarkedIncomplete(std::span<const std::uint8_t> head) const override;
  bool MayBeBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) const override;
  std::unique_ptr<PictureFileWriter> Open(OutputFile& file, std::int32_t width,
                                          std::int32_t height) const override;
};

// The one BMP format, for whoever needs one without making it.
const BmpFormat& Bmp();

}  // namespace tolvane
