/*
 * Builds the header of a 16-bit BMP, tells how long its file will be, and recognises files that
 * carry such a header. Finished and unfinished files differ only in the signature and the reserved
 * bytes, so both forms can be rebuilt from the width and height alone. MayBeBmpBeingWritten relies
 * on this: it reads the two sizes from a file, makes both headers anew and compares all the bytes.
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
// The mark of an unfinished file in the reserved bytes at offset 6: "Tolv".
constexpr std::size_t kMarkOffset = 6;
constexpr std::array<std::uint8_t, 4> kIncompleteMark = {0x54, 0x6F, 0x6C, 0x76};

}  // namespace

// Adds up in 64 bits, so that a large picture is compared at its true length instead of a wrapped
// one.
bool BmpCanHold(std::int32_t width, std::int32_t height) {
  return kBmpHeaderSize + Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height) <=
         std::numeric_limits<std::uint32_t>::max();
}

BmpHeader MakeBmpHeader(std::int32_t width, std::int32_t height) {
  if (!BmpCanHold(width, height)) {
    throw Error("Picture too large for BMP: the file would exceed 4 GiB");
  }
  const std::uint64_t image_size = Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height);
  // The check above bounds this sum, so the cast drops no bits. A 3 by 2 picture has rows of 8
  // bytes, an image size of 16 and a file size of 82.
  const auto file_size = static_cast<std::uint32_t>(kBmpHeaderSize + image_size);

  BmpHeader h{};
  // File header.
  put_u16le(&h[0], kBmpSignature);
  put_u32le(&h[2], file_size);
  put_u16le(&h[6], 0);
  put_u16le(&h[8], 0);
  put_u32le(&h[10], kBmpHeaderSize);
  // Info header; a positive height means the rows are stored bottom-up.
  put_u32le(&h[14], kInfoHeaderSize);
  put_u32le(&h[18], static_cast<std::uint32_t>(width));
  put_u32le(&h[22], static_cast<std::uint32_t>(height));
  put_u16le(&h[26], kPlanes);
  put_u16le(&h[28], kBitsPerPixel);
  put_u32le(&h[30], kBiBitfields);
  put_u32le(&h[34], static_cast<std::uint32_t>(image_size));
  put_u32le(&h[38], 0);  // horizontal resolution
  put_u32le(&h[42], 0);  // vertical resolution
  put_u32le(&h[46], 0);  // colours used
  put_u32le(&h[50], 0);  // important colours
  // Channel masks.
  put_u32le(&h[54], Bitmap565::kRedMask);
  put_u32le(&h[58], Bitmap565::kGreenMask);
  put_u32le(&h[62], Bitmap565::kBlueMask);
  static_assert(kFileHeaderSize + kInfoHeaderSize + 3 * 4 == kBmpHeaderSize);
  return h;
}

// Unlike MakeBmpHeader, this sets no upper limit, and it gives 0 for an empty picture, for which
// MakeBmpHeader still builds a full header.
std::uint64_t BmpFileLength(std::int32_t width, std::int32_t height) {
  if (width == 0 || height == 0) {
    return 0;
  }
  return kBmpHeaderSize + Bitmap565::StrideFor(width) * static_cast<std::uint64_t>(height);
}

// The size fields stay as they are, so the picture's dimensions can still be read from a marked
// header.
BmpHeader MarkedIncomplete(const BmpHeader& header) {
  BmpHeader marked = header;
  put_u16le(&marked[0], 0);
  std::copy(kIncompleteMark.begin(), kIncompleteMark.end(), marked.begin() + kMarkOffset);
  return marked;
}

bool IsMarkedIncomplete(std::span<const std::uint8_t> head) {
  // The length test comes first because the mark ends at byte 10 and a shorter file must not be
  // indexed.
  return head.size() >= kMarkOffset + kIncompleteMark.size() && head[0] == 0 && head[1] == 0 &&
         std::equal(kIncompleteMark.begin(), kIncompleteMark.end(), head.begin() + kMarkOffset);
}

bool MayBeBmpBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) noexcept {
  if (head.size() < kBmpHeaderSize) {
    return false;
  }
  // Stored values above the signed range turn negative here and fail the next test.
  const auto width = static_cast<std::int32_t>(get_u32le(&head[18]));
  const auto height = static_cast<std::int32_t>(get_u32le(&head[22]));
  if (width <= 0 || height <= 0) {
    return false;  // an empty picture gives an empty file
  }
  // BmpCanHold must pass before MakeBmpHeader is called, whose exception would end the program in
  // this noexcept function. A shorter file is accepted, since rows may still be missing: for 3 by
  // 2, up to 82 bytes.
  if (!BmpCanHold(width, height) || size > BmpFileLength(width, height)) {
    return false;
  }
  const BmpHeader header = MakeBmpHeader(width, height);
  const BmpHeader marked = MarkedIncomplete(header);
  const auto first = head.first(kBmpHeaderSize);
  return std::equal(first.begin(), first.end(), header.begin()) ||
         std::equal(first.begin(), first.end(), marked.begin());
}

}  // namespace tolvane
