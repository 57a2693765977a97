/*
 * Answers questions about BMP outputs through the header functions and leaves the writing to a
 * BmpFileWriter. JudgeExisting has the only logic of its own: it compares an existing file's size
 * and first bytes with what a picture of this size would give. The format holds no state, so Bmp()
 * can share one const object.
 */
#include "bitmap/bmp_format.h"

#include "bitmap/bmp_file_writer.h"
#include "bitmap/bmp_header.h"

namespace tolvane {

bool BmpFormat::CanHold(std::int32_t width, std::int32_t height) const {
  return BmpCanHold(width, height);
}

void BmpFormat::RefuseWhatItCannotHold(std::int32_t width, std::int32_t height) const {
  MakeBmpHeader(width, height);  // raises for a picture too large for BMP
}

ExistingPicture BmpFormat::JudgeExisting(const OutputFile& file, std::int32_t width,
                                         std::int32_t height) const {
  const auto size = file.ExistingSize();
  if (!size) {
    return ExistingPicture::kNone;
  }
  BmpHeader head{};
  const std::size_t got = file.ReadExisting(head.data(), head.size());
  const std::span<const std::uint8_t> read(head.data(), got);
  // Tested before the size, because a marked file is unfinished whatever picture it was begun for.
  if (::tolvane::IsMarkedIncomplete(read)) {
    return ExistingPicture::kIncomplete;
  }
  const std::uint64_t length = BmpFileLength(width, height);
  // A 2 by 2 picture needs 66 + 2 * 4 = 74 bytes and its exact header; the rows are not read.
  if (*size == length &&
      (length == 0 || (got == head.size() && head == MakeBmpHeader(width, height)))) {
    return ExistingPicture::kWhole;
  }
  return ExistingPicture::kOther;
}

bool BmpFormat::IsMarkedIncomplete(std::span<const std::uint8_t> head) const {
  // Unqualified, the name would find this method and call it without end.
  return ::tolvane::IsMarkedIncomplete(head);
}

bool BmpFormat::MayBeBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) const {
  return MayBeBmpBeingWritten(head, size);
}

std::unique_ptr<PictureFileWriter> BmpFormat::Open(OutputFile& file, std::int32_t width,
                                                   std::int32_t height) const {
  return std::make_unique<BmpFileWriter>(file, width, height);
}

const BmpFormat& Bmp() {
  static const BmpFormat format;
  return format;
}

}  // namespace tolvane
