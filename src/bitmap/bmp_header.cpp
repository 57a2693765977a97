/*
 * Derives a BMP's header, file length and size limit from width and height alone, and recognises
 * such headers when they are read back. MakeBmpHeader is the base: MarkedIncomplete alters a copy
 * of its result, and MayBeBmpBeingWritten rebuilds both forms from the size found in a file's head
 * and compares them byte for byte. A change to any field's value therefore also changes which
 * existing files are recognised.
 */
#include "bitmap/bmp_header.h"

#include <algorithm>
#include <limits>

#include "base/error.h"
#include "base/little_endian.h"
#include "bitmap/bitmap565.h"

namespace tolvane {
namespace {

constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint16_t kPlanes = 1;
constexpr std::uint16_t kBitsPerPixel = 16;
constexpr std::uint32_t kBiBitfields = 3;
// The mark of an unfinished file in the reserved bytes: "Tolv".
constexpr std::size_t kMarkOffset = bmp_field::kReserved;
constexpr std::array<std::uint8_t, 4> kIncompleteMark = {0x54, 0x6F, 0x6C, 0x76};

}  // namespace

bool BmpCanHold(std::int32_t width, std::int32_t height) {
  // Computed in 64 bits, so that a file beyond the limit is seen as such instead of wrapping. For
  // 3 by 2 pixels a row's 6 bytes are stored as 8, which gives 66 + 16 = 82.
  return kBmpHeaderSize + Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height) <=
         std::numeric_limits<std::uint32_t>::max();
}

BmpHeader MakeBmpHeader(std::int32_t width, std::int32_t height) {
  if (!BmpCanHold(width, height)) {
    throw Error("Picture too large for BMP: the file would exceed 4 GiB");
  }
  const std::uint64_t image_size = Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height);
  // The check above covers header and rows together, so neither this cast nor the one of
  // image_size below loses bits.
  const auto file_size = static_cast<std::uint32_t>(kBmpHeaderSize + image_size);

  BmpHeader h{};
  // File header.
  put_u16le(&h[bmp_field::kSignature], kBmpSignature);
  put_u32le(&h[bmp_field::kFileSize], file_size);
  put_u16le(&h[bmp_field::kReserved], 0);
  put_u16le(&h[bmp_field::kReserved + 2], 0);
  put_u32le(&h[bmp_field::kPixelOffset], kBmpHeaderSize);
  // Info header; a positive height means the rows are stored bottom-up.
  put_u32le(&h[bmp_field::kInfoSize], kInfoHeaderSize);
  put_u32le(&h[bmp_field::kWidth], static_cast<std::uint32_t>(width));
  put_u32le(&h[bmp_field::kHeight], static_cast<std::uint32_t>(height));
  put_u16le(&h[bmp_field::kPlanes], kPlanes);
  put_u16le(&h[bmp_field::kBitsPerPixel], kBitsPerPixel);
  put_u32le(&h[bmp_field::kCompression], kBiBitfields);
  put_u32le(&h[bmp_field::kImageSize], static_cast<std::uint32_t>(image_size));
  put_u32le(&h[bmp_field::kXResolution], 0);
  put_u32le(&h[bmp_field::kYResolution], 0);
  put_u32le(&h[bmp_field::kColoursUsed], 0);
  put_u32le(&h[bmp_field::kImportantColours], 0);
  // Channel masks.
  put_u32le(&h[bmp_field::kRedMask], Bitmap565::kRedMask);
  put_u32le(&h[bmp_field::kGreenMask], Bitmap565::kGreenMask);
  put_u32le(&h[bmp_field::kBlueMask], Bitmap565::kBlueMask);
  static_assert(kFileHeaderSize == bmp_field::kInfoSize &&
                kFileHeaderSize + kInfoHeaderSize == bmp_field::kRedMask);
  return h;
}

std::uint64_t BmpFileLength(std::int32_t width, std::int32_t height) {
  if (width == 0 || height == 0) {
    return 0;
  }
  return kBmpHeaderSize + Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height);
}

BmpHeader MarkedIncomplete(const BmpHeader& header) {
  BmpHeader marked = header;
  // IsMarkedIncomplete wants both the zeroed signature and the mark. Width and height stay as they
  // are, since MayBeBmpBeingWritten reads them from a marked header too.
  put_u16le(&marked[bmp_field::kSignature], 0);
  std::copy(kIncompleteMark.begin(), kIncompleteMark.end(), marked.begin() + kMarkOffset);
  return marked;
}

bool IsMarkedIncomplete(std::span<const std::uint8_t> head) {
  // The length test guards the reads after it; 6 + 4 = 10 bytes are enough to tell.
  return head.size() >= kMarkOffset + kIncompleteMark.size() && head[bmp_field::kSignature] == 0 &&
         head[bmp_field::kSignature + 1] == 0 &&
         std::equal(kIncompleteMark.begin(), kIncompleteMark.end(), head.begin() + kMarkOffset);
}

bool MayBeBmpBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) noexcept {
  if (head.size() < kBmpHeaderSize) {
    return false;
  }
  const auto width = static_cast<std::int32_t>(get_u32le(&head[bmp_field::kWidth]));
  const auto height = static_cast<std::int32_t>(get_u32le(&head[bmp_field::kHeight]));
  // Negative values must stop here too, before the height is cast to an unsigned type.
  if (width <= 0 || height <= 0) {
    return false;  // an empty picture gives an empty file
  }
  // BmpCanHold must pass before MakeBmpHeader is called: that throws for a picture too large, and
  // an exception leaving this noexcept function would end the program. A shorter file is accepted
  // because its rows may not all be there yet: for 1 by 1, up to 70 bytes pass and 71 do not.
  if (!BmpCanHold(width, height) || size > BmpFileLength(width, height)) {
    return false;
  }
  const BmpHeader header = MakeBmpHeader(width, height);
  const BmpHeader marked = MarkedIncomplete(header);
  // The head may run on into the rows, so only its header part is compared.
  const auto first = head.first(kBmpHeaderSize);
  return std::equal(first.begin(), first.end(), header.begin()) ||
         std::equal(first.begin(), first.end(), marked.begin());
}

}  // namespace tolvane
