/*
 * Builds the fixed parts of a PNG byte by byte and works out how large its blocks and its file can
 * become. The same head serves three uses: the writer puts it out, the judgement of an existing
 * file compares against it, and the test for unfinished files rebuilds it from the size it reads.
 * Row size gives rows per block, and both give the length bound, so the writer and the bound cut a
 * picture alike.
 */
#include "bitmap/png_layout.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/big_endian.h"

namespace tolvane {
namespace {

constexpr std::uint8_t kBitDepth = 8;
constexpr std::uint8_t kColourTypeRgb = 2;
// The significant bits of red, green and blue.
constexpr std::array<std::uint8_t, 3> kSignificantBits = {5, 6, 5};
// This program's mark in place of the signature: "Tolv" between zeros,
// which no PNG begins with.
constexpr std::array<std::uint8_t, 8> kIncompleteMark = {0, 0, 'T', 'o', 'l', 'v', 0, 0};
// What follows the signature: the image header's length and type.
constexpr std::array<std::uint8_t, 8> kIhdrStart = {0, 0, 0, png_ihdr::kSize, 'I', 'H', 'D', 'R'};
// A zlib stream's header and its Adler-32 at the end.
constexpr std::uint64_t kZlibFraming = 2 + 4;

std::uint32_t ChunkCrc(std::span<const std::uint8_t> type_and_data) {
  return static_cast<std::uint32_t>(
      crc32(0, type_and_data.data(), static_cast<uInt>(type_and_data.size())));
}

}  // namespace

bool PngCanHold(std::int32_t width, std::int32_t height) {
  return width >= 0 && height >= 0;
}

// Expects sides that PngCanHold accepts, since negative ones would be stored as huge unsigned
// values.
PngHead MakePngHead(std::int32_t width, std::int32_t height) {
  PngHead head{};
  std::copy(kPngSignature.begin(), kPngSignature.end(), head.begin());
  std::uint8_t* ihdr = head.data() + kPngSignature.size();
  std::copy(kIhdrStart.begin(), kIhdrStart.end(), ihdr);
  std::uint8_t* data = ihdr + png_chunk::kData;
  put_u32be(data + png_ihdr::kWidth, static_cast<std::uint32_t>(width));
  put_u32be(data + png_ihdr::kHeight, static_cast<std::uint32_t>(height));
  data[png_ihdr::kBitDepth] = kBitDepth;
  data[png_ihdr::kColourType] = kColourTypeRgb;
  data[png_ihdr::kCompression] = 0;
  data[png_ihdr::kFilter] = 0;
  data[png_ihdr::kInterlace] = 0;
  // Has to follow the last field, as the CRC covers type and data, 4 + 13 bytes. It ends at byte
  // 33, where sBIT starts; that chunk's 15 bytes fill the head to 48.
  put_u32be(data + png_ihdr::kSize, ChunkCrc({ihdr + png_chunk::kType, 4 + png_ihdr::kSize}));
  std::uint8_t* sbit = data + png_ihdr::kSize + 4;
  put_u32be(sbit + png_chunk::kLength, kSignificantBits.size());
  std::memcpy(sbit + png_chunk::kType, "sBIT", 4);
  std::copy(kSignificantBits.begin(), kSignificantBits.end(), sbit + png_chunk::kData);
  put_u32be(sbit + png_chunk::kData + kSignificantBits.size(),
            ChunkCrc({sbit + png_chunk::kType, 4 + kSignificantBits.size()}));
  return head;
}

// Replaces just the first 8 bytes and keeps the length, so the writer can finish the file by
// putting the signature back at offset 0. No chunk's CRC covers those bytes.
PngHead MarkedIncomplete(const PngHead& head) {
  PngHead marked = head;
  std::copy(kIncompleteMark.begin(), kIncompleteMark.end(), marked.begin());
  return marked;
}

bool IsPngMarkedIncomplete(std::span<const std::uint8_t> head) {
  // The length test comes first because the comparisons read 16 bytes.
  return head.size() >= kIncompleteMark.size() + kIhdrStart.size() &&
         std::equal(kIncompleteMark.begin(), kIncompleteMark.end(), head.begin()) &&
         std::equal(kIhdrStart.begin(), kIhdrStart.end(), head.begin() + kIncompleteMark.size());
}

// The data must not lie inside `out`, because the resize may move its storage; the chunk pointer
// is taken after it for the same reason.
void AppendPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                    std::span<const std::uint8_t> data) {
  const std::size_t start = out.size();
  out.resize(start + png_chunk::kOverhead + data.size());
  std::uint8_t* chunk = out.data() + start;
  put_u32be(chunk + png_chunk::kLength, static_cast<std::uint32_t>(data.size()));
  std::memcpy(chunk + png_chunk::kType, type, 4);
  // An empty span may hold a null pointer, which memcpy must not get even for no bytes.
  if (!data.empty()) {
    std::memcpy(chunk + png_chunk::kData, data.data(), data.size());
  }
  put_u32be(chunk + png_chunk::kData + data.size(),
            ChunkCrc({chunk + png_chunk::kType, 4 + data.size()}));
}

std::array<std::uint8_t, kPngEndSize> PngEnd() {
  std::vector<std::uint8_t> chunk;
  AppendPngChunk(chunk, "IEND", {});
  std::array<std::uint8_t, kPngEndSize> end{};
  std::copy(chunk.begin(), chunk.end(), end.begin());
  return end;
}

std::uint64_t PngRowBytes(std::int32_t width) {
  return 1 + std::uint64_t{3} * width;
}

std::size_t PngBlockRows(std::int32_t width) {
  // Width 1000 gives rows of 3001 bytes and 131072 / 3001 = 43 rows. From 43691 pixels on, a row
  // exceeds the block size, the division gives 0 and the maximum makes it 1.
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, kPngBlockBytes / PngRowBytes(width)));
}

std::uint64_t PngBlockBound(std::uint64_t size) {
  // Deflate's bound for any settings (stored blocks at worst), and the
  // empty stored block that a sync flush ends a block with.
  return size + (size + 7) / 8 + (size + 63) / 64 + 5 + 16;
}

std::uint64_t PngLengthBound(std::int32_t width, std::int32_t height) {
  if (width == 0 || height == 0) {
    return 0;
  }
  const std::uint64_t rows = static_cast<std::uint64_t>(height);
  const std::uint64_t block_rows = PngBlockRows(width);
  const std::uint64_t whole_blocks = rows / block_rows;
  const std::uint64_t rest = rows % block_rows;
  const std::uint64_t row_bytes = PngRowBytes(width);
  // The zlib header and check value travel inside the first and last IDAT, so they count once and
  // not per block.
  std::uint64_t length = kPngHeadSize + kZlibFraming + kPngEndSize;
  // A 1000 by 100 picture has two whole blocks of 43 rows and a rest of 14, each with its own
  // chunk overhead. Even with both sides at 2^31 - 1 the sum stays below 2^64.
  length += whole_blocks * (png_chunk::kOverhead + PngBlockBound(block_rows * row_bytes));
  if (rest > 0) {
    length += png_chunk::kOverhead + PngBlockBound(rest * row_bytes);
  }
  return length;
}

bool MayBePngBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) noexcept {
  if (head.size() < kPngHeadSize) {
    return false;
  }
  const std::uint8_t* data = head.data() + kPngSignature.size() + png_chunk::kData;
  const std::uint32_t width = get_u32be(data + png_ihdr::kWidth);
  const std::uint32_t height = get_u32be(data + png_ihdr::kHeight);
  constexpr auto kMost = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
  // Must precede the casts: a larger value would turn negative, and a zero side has a bound of 0.
  if (width == 0 || height == 0 || width > kMost || height > kMost) {
    return false;
  }
  const auto w = static_cast<std::int32_t>(width);
  const auto h = static_cast<std::int32_t>(height);
  if (size > PngLengthBound(w, h)) {
    return false;
  }
  // Rebuilding the head from the size just read checks all 48 bytes, both CRCs included. There is
  // no lower limit on the file's size, so one cut off right after its head still passes.
  const PngHead made = MakePngHead(w, h);
  const PngHead marked = MarkedIncomplete(made);
  const auto first = head.first(kPngHeadSize);
  return std::equal(first.begin(), first.end(), made.begin()) ||
         std::equal(first.begin(), first.end(), marked.begin());
}

}  // namespace tolvane
