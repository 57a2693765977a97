#include "ras/ras_rows.h"

#include <algorithm>
#include <cstring>

namespace tolvane {
namespace {

// The kernel copies from the page cache several times faster when the
// target has the same offset within a cache line as the file position.
constexpr std::size_t kAlignment = 64;

// Copies pixels, turning big-endian words into little-endian ones. A plain
// loop over words, so that the compiler vectorises it.
void SwapCopy(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint16_t word;
    std::memcpy(&word, from + 2 * i, 2);
    word = static_cast<std::uint16_t>((word << 8) | (word >> 8));
    std::memcpy(to + 2 * i, &word, 2);
  }
}

}  // namespace

PixelRowReader::PixelRowReader(ByteSource& source, std::size_t row_bytes, std::size_t batch_bytes)
    : source_(source),
      row_bytes_(row_bytes),
      batch_rows_(std::max<std::size_t>(1, batch_bytes / std::max<std::size_t>(row_bytes, 1))),
      // Room to shift the start within a cache line, and one spare byte to
      // complete a pixel cut short with a 0. Never read before it is filled.
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(batch_rows_ * row_bytes +
                                                             2 * kAlignment + 1)) {
  const auto base = reinterpret_cast<std::uintptr_t>(buffer_.get());
  aligned_ = buffer_.get() + (((base + kAlignment - 1) & ~(kAlignment - 1)) - base);
}

std::size_t PixelRowReader::Read(std::span<std::uint8_t* const> rows) {
  return ReadRows(std::nullopt, rows);
}

std::size_t PixelRowReader::ReadAt(std::uint64_t first_row, std::span<std::uint8_t* const> rows) {
  return ReadRows(first_row, rows);
}

std::size_t PixelRowReader::ReadRows(std::optional<std::uint64_t> first_row,
                                     std::span<std::uint8_t* const> rows) {
  std::size_t delivered = 0;
  while (!rows.empty()) {
    const auto batch = rows.first(std::min(rows.size(), batch_rows_));
    std::optional<std::uint64_t> offset;
    if (first_row) {
      offset = RasHeader::kSize + *first_row * row_bytes_;
      *first_row += batch.size();
    }
    const std::size_t got = ReadBatch(batch, offset);
    delivered += got;
    if (got < batch.size() * row_bytes_) {
      break;
    }
    rows = rows.subspan(batch.size());
  }
  return delivered;
}

std::size_t PixelRowReader::ReadBatch(std::span<std::uint8_t* const> rows,
                                      std::optional<std::uint64_t> offset) {
  const std::size_t size = rows.size() * row_bytes_;
  std::uint8_t* const staging = aligned_ + (offset ? *offset : position_) % kAlignment;
  std::size_t delivered = 0;
  if (offset) {
    delivered = source_.ReadAt(*offset, staging, size);
  } else {
    delivered = source_.Read(staging, size);
    position_ += delivered;
  }
  if (delivered % 2 == 1) {
    staging[delivered] = 0;
  }
  const std::uint8_t* from = staging;
  std::size_t left = delivered;
  for (std::uint8_t* row : rows) {
    const std::size_t filled = std::min(left, row_bytes_);
    SwapCopy(from, row, (filled + 1) / 2);
    from += filled;
    left -= filled;
    if (filled < row_bytes_) {
      break;
    }
  }
  return delivered;
}

}  // namespace tolvane
