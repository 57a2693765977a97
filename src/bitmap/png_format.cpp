/*
 * Judges PNG files already on disk and hands out the writer for new ones. The size, mark and
 * temporary tests go straight to the layout functions. An existing file is compared at both ends
 * with what this size would get, and no pixel data is read.
 */
#include "bitmap/png_format.h"

#include <algorithm>

#include "base/error.h"
#include "bitmap/png_file_writer.h"
#include "bitmap/png_layout.h"

namespace tolvane {

bool PngFormat::CanHold(std::int32_t width, std::int32_t height) const {
  return PngCanHold(width, height);
}

void PngFormat::RefuseWhatItCannotHold(std::int32_t width, std::int32_t height) const {
  if (!PngCanHold(width, height)) {
    throw Error("Picture too large for PNG");
  }
}

ExistingPicture PngFormat::JudgeExisting(const OutputFile& file, std::int32_t width,
                                         std::int32_t height) const {
  const auto size = file.ExistingSize();
  if (!size) {
    return ExistingPicture::kNone;
  }
  PngHead head{};
  const std::size_t got = file.ReadExisting(head.data(), head.size());
  const std::span<const std::uint8_t> read(head.data(), got);
  // Comes before the empty-picture case, so a marked file counts as incomplete whatever size is
  // asked for. The span stops at the bytes really read.
  if (IsPngMarkedIncomplete(read)) {
    return ExistingPicture::kIncomplete;
  }
  if (width == 0 || height == 0) {
    return *size == 0 ? ExistingPicture::kWhole : ExistingPicture::kOther;
  }
  // The signature and the image header (its CRC included) of this picture.
  const PngHead made = MakePngHead(width, height);
  constexpr std::size_t kThroughIhdr =
      kPngSignature.size() + png_chunk::kOverhead + png_ihdr::kSize;
  // 33 bytes must match, and 33 + 12 = 45 is the least size. That keeps the subtraction below from
  // wrapping and the tail from overlapping the header.
  if (got < kThroughIhdr || !std::equal(head.begin(), head.begin() + kThroughIhdr, made.begin()) ||
      *size < kThroughIhdr + kPngEndSize) {
    return ExistingPicture::kOther;
  }
  const auto end = PngEnd();
  std::array<std::uint8_t, kPngEndSize> tail{};
  if (file.ReadExisting(tail.data(), tail.size(), *size - kPngEndSize) != tail.size() ||
      tail != end) {
    return ExistingPicture::kOther;
  }
  return ExistingPicture::kWhole;
}

bool PngFormat::IsMarkedIncomplete(std::span<const std::uint8_t> head) const {
  return IsPngMarkedIncomplete(head);
}

bool PngFormat::MayBeBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) const {
  return MayBePngBeingWritten(head, size);
}

// The writer keeps a reference to the file, which must outlive it, and its constructor already
// opens the file.
std::unique_ptr<PictureFileWriter> PngFormat::Open(OutputFile& file, std::int32_t width,
                                                   std::int32_t height) const {
  return std::make_unique<PngFileWriter>(file, width, height, level_, threads_);
}

}  // namespace tolvane
