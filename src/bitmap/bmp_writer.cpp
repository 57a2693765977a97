#include "bmp_writer.h"

#include <limits>

#include "error.h"
#include "little_endian.h"
#include "replacing_file.h"

namespace tolvane {
namespace {

constexpr std::uint16_t kBmpSignature = 0x4D42;  // "BM"
constexpr std::uint32_t kFileHeaderSize = 14;
constexpr std::uint32_t kInfoHeaderSize = 40;
constexpr std::uint16_t kPlanes = 1;
constexpr std::uint16_t kBitsPerPixel = 16;
constexpr std::uint32_t kBiBitfields = 3;

}  // namespace

BmpHeader MakeBmpHeader(const Bitmap565& bitmap) {
  const std::uint64_t image_size = bitmap.DataSize();
  if (kBmpHeaderSize + image_size > std::numeric_limits<std::uint32_t>::max()) {
    throw Error("Picture too large for BMP: the file would exceed 4 GiB");
  }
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
  put_u32le(&h[18], static_cast<std::uint32_t>(bitmap.Width()));
  put_u32le(&h[22], static_cast<std::uint32_t>(bitmap.Height()));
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

void SaveBmpFile(const Bitmap565& bitmap, const std::string& path) {
  if (bitmap.Empty()) {
    ReplacingFile file(path);
    file.Commit();
    return;
  }
  const BmpHeader header = MakeBmpHeader(bitmap);
  ReplacingFile file(path);
  const ConstByteRange pieces[] = {{header.data(), header.size()},
                                   {bitmap.Data(), bitmap.DataSize()}};
  file.Write(pieces);
  file.Commit();
}

}  // namespace tolvane
