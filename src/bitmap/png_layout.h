#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane {

// The PNG that a 5-6-5 picture is stored in: 8-bit RGB (colour type 2),
// not interlaced, an sBIT chunk of 5, 6, 5, the pixel rows in IDAT chunks,
// IEND. Nothing in it changes from run to run.

constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// A chunk: its data's length (u32, big-endian), its type, its data, and the
// CRC-32 of type and data.
namespace png_chunk {
constexpr std::size_t kLength = 0;
constexpr std::size_t kType = 4;
constexpr std::size_t kData = 8;
constexpr std::size_t kOverhead = 12;  // length, type and CRC around the data
}  // namespace png_chunk

// The image header's data.
namespace png_ihdr {
constexpr std::size_t kWidth = 0;         // u32
constexpr std::size_t kHeight = 4;        // u32
constexpr std::size_t kBitDepth = 8;      // 8
constexpr std::size_t kColourType = 9;    // 2: RGB
constexpr std::size_t kCompression = 10;  // 0: deflate
constexpr std::size_t kFilter = 11;       // 0: the five row filters
constexpr std::size_t kInterlace = 12;    // 0: none
constexpr std::size_t kSize = 13;
}  // namespace png_ihdr

// What a file begins with: the signature, IHDR and sBIT.
constexpr std::size_t kPngHeadSize =
    kPngSignature.size() + png_chunk::kOverhead + png_ihdr::kSize + png_chunk::kOverhead + 3;
using PngHead = std::array<std::uint8_t, kPngHeadSize>;
// What a file ends with: an empty IEND chunk.
constexpr std::size_t kPngEndSize = png_chunk::kOverhead;

// Whether PNG can hold a picture of that size: each side at most 2^31 - 1.
bool PngCanHold(std::int32_t width, std::int32_t height);

// The head of a picture of that size.
PngHead MakePngHead(std::int32_t width, std::int32_t height);

// The head that an overwrite in place puts first, until every other byte is
// on the disk: this program's mark in place of the signature, so that the
// file reads as no PNG, to other programs, and as unfinished, to this one.
PngHead MarkedIncomplete(const PngHead& head);
// Whether a file's first bytes carry that mark (followed by an image header).
bool IsPngMarkedIncomplete(std::span<const std::uint8_t> head);

// Appends a chunk of that type and data to `out`.
void AppendPngChunk(std::vector<std::uint8_t>& out, const char (&type)[5],
                    std::span<const std::uint8_t> data);
// The empty IEND chunk.
std::array<std::uint8_t, kPngEndSize> PngEnd();

// The pixel data (each row its filter byte and 3 bytes a pixel) is cut into
// blocks of whole rows, compressed apart (on several processors at once)
// and joined into the one zlib stream, each block in an IDAT chunk of its
// own. A block holds this many rows, whatever compresses it: about
// kPngBlockBytes of data, at least one row.
constexpr std::size_t kPngBlockBytes = std::size_t{128} << 10;
std::size_t PngBlockRows(std::int32_t width);
// The filtered bytes of one row.
std::uint64_t PngRowBytes(std::int32_t width);

// The most bytes a block of `size` filtered bytes takes compressed, at any
// level, with the end that lets the next block follow.
std::uint64_t PngBlockBound(std::uint64_t size);

// The most bytes the file of a picture of that size takes: what may be
// reserved for it before it is written. 0 for an empty picture.
std::uint64_t PngLengthBound(std::int32_t width, std::int32_t height);

// Whether a file of `size` bytes that begins with `head` may be a PNG being
// written by this program: the head of some picture (or it marked
// unfinished), and no more bytes than the bound of that picture's file.
bool MayBePngBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) noexcept;

}  // namespace tolvane
