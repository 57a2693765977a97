#include "ras_loader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_source.h"
#include "memory_source.h"
#include "ras_header.h"

namespace tolvane {
namespace {

// Rows are read in batches of about this many bytes, so that each batch is
// still in the cache when its bytes are swapped.
constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
constexpr std::size_t kMaxBatchRows = 1024;

// Turns big-endian pixel words into the little-endian words the bitmap holds.
// Written as a plain loop over words so that the compiler vectorises it.
void SwapBytePairs(std::uint8_t* bytes, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t word;
    std::memcpy(&word, bytes + 2 * i, 2);
    word = static_cast<std::uint16_t>((word << 8) | (word >> 8));
    std::memcpy(bytes + 2 * i, &word, 2);
  }
}

}  // namespace

void LoadRas(ByteSource& source, Bitmap565& bitmap) {
  RasHeader::Bytes raw{};
  const ByteRange header_range{raw.data(), raw.size()};
  source.ReadScattered({&header_range, 1});
  const RasHeader header = RasHeader::Decode(raw);

  bitmap.SetSize(header.width, header.height);
  if (bitmap.Empty()) {
    return;
  }

  // Each file row is read straight into its place in the bottom-up storage.
  // Only bytes the file delivered are swapped; the rest stay as the fresh
  // storage's zeros, and their pages are never touched.
  const std::size_t row_bytes = std::size_t{2} * header.width;
  const std::size_t batch_rows = std::clamp<std::size_t>(kBatchBytes / row_bytes, 1, kMaxBatchRows);
  std::vector<ByteRange> ranges;
  ranges.reserve(batch_rows);
  for (std::int32_t first = 0; first < header.height;) {
    const auto count =
        static_cast<std::int32_t>(std::min<std::size_t>(batch_rows, header.height - first));
    ranges.clear();
    for (std::int32_t r = first; r < first + count; ++r) {
      ranges.push_back({bitmap.RowStart(r), row_bytes});
    }
    std::size_t delivered = source.ReadScattered(ranges);
    for (const ByteRange& range : ranges) {
      const std::size_t filled = std::min(delivered, range.size);
      SwapBytePairs(range.data, (filled + 1) / 2);
      delivered -= filled;
      if (filled < range.size) {
        return;  // the file has ended
      }
    }
    first += count;
  }
}

void LoadRasFile(const std::string& path, Bitmap565& bitmap) {
  FileSource source(path);
  LoadRas(source, bitmap);
}

void LoadRasBytes(std::span<const std::uint8_t> bytes, Bitmap565& bitmap) {
  MemorySource source(bytes);
  LoadRas(source, bitmap);
}

}  // namespace tolvane
