#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane {

// A 16-bit BI_BITFIELDS BMP: file header, info header and the three masks.
constexpr std::size_t kBmpHeaderSize = 66;

using BmpHeader = std::array<std::uint8_t, kBmpHeaderSize>;

// Where each field of the header is, for the writer and the checks alike.
namespace bmp_field {
// File header.
constexpr std::size_t kSignature = 0;     // u16: "BM"
constexpr std::size_t kFileSize = 2;      // u32
constexpr std::size_t kReserved = 6;      // 2 × u16: 0, or the mark of an unfinished file
constexpr std::size_t kPixelOffset = 10;  // u32: where the pixel array starts
// Info header.
constexpr std::size_t kInfoSize = 14;          // u32
constexpr std::size_t kWidth = 18;             // i32
constexpr std::size_t kHeight = 22;            // i32: positive, the rows stored bottom-up
constexpr std::size_t kPlanes = 26;            // u16
constexpr std::size_t kBitsPerPixel = 28;      // u16
constexpr std::size_t kCompression = 30;       // u32: BI_BITFIELDS
constexpr std::size_t kImageSize = 34;         // u32
constexpr std::size_t kXResolution = 38;       // u32
constexpr std::size_t kYResolution = 42;       // u32
constexpr std::size_t kColoursUsed = 46;       // u32
constexpr std::size_t kImportantColours = 50;  // u32
// The channel masks, u32 each.
constexpr std::size_t kRedMask = 54;
constexpr std::size_t kGreenMask = 58;
constexpr std::size_t kBlueMask = 62;
constexpr std::size_t kEnd = 66;
}  // namespace bmp_field
static_assert(bmp_field::kEnd == kBmpHeaderSize);

// Whether a BMP can hold a picture of that size: its file fits the format's
// 32-bit size fields.
bool BmpCanHold(std::int32_t width, std::int32_t height);

// The header for a picture of that size; raises an error where a BMP cannot
// hold it.
BmpHeader MakeBmpHeader(std::int32_t width, std::int32_t height);

// The length of the BMP file for a picture of that size: 0 for an empty one.
std::uint64_t BmpFileLength(std::int32_t width, std::int32_t height);

// The header that an overwrite in place puts first, until every row is on
// the disk: no signature, and a mark of this program in the reserved bytes
// at offset 6 (which its finished files leave 0), so that the file reads as
// unfinished, to other programs and to this one.
BmpHeader MarkedIncomplete(const BmpHeader& header);

// Whether a file's first bytes carry that mark.
bool IsMarkedIncomplete(std::span<const std::uint8_t> head);

// Whether a file of `size` bytes that begins with `head` may be a BMP being
// written: the whole header of some picture (or it marked unfinished), and
// no more bytes than that header's file length.
bool MayBeBmpBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) noexcept;

}  // namespace tolvane
