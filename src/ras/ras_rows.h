#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "io/byte_source.h"
#include "ras/ras_header.h"

namespace tolvane {

// Reads the pixel rows that follow the header and turns their big-endian
// words into the little-endian words of a Bitmap565.
class PixelRowReader {
 public:
  // Rows are read in batches of about this many bytes unless asked
  // otherwise: enough to make each read worth a system call, few enough to
  // stay in the cache for the swap.
  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;

  // `row_bytes`: the pixel bytes of one row. The header must have been read
  // before Read is used.
  PixelRowReader(ByteSource& source, std::size_t row_bytes, std::size_t batch_bytes = kBatchBytes);

  // How many rows one Read fills at best; more are read in several goes.
  std::size_t BatchRows() const { return batch_rows_; }

  // Fills the next rows, given by where each one goes, in file order (top
  // row first), and returns the bytes delivered; fewer than the rows hold
  // means the file has ended. A pixel cut short by the end gets 0 for its
  // missing byte; the bytes after it are not touched.
  std::size_t Read(std::span<std::uint8_t* const> rows);

  // The same for the rows from row `first_row` (0 is the top row) on, read
  // from their place in a source that CanReadAt; Read's position stays.
  std::size_t ReadAt(std::uint64_t first_row, std::span<std::uint8_t* const> rows);

 private:
  // Reads rows in batches: from `first_row` on where it is given, else the
  // next ones.
  std::size_t ReadRows(std::optional<std::uint64_t> first_row, std::span<std::uint8_t* const> rows);
  // Reads the batch's bytes, at `offset` or (without one) the next ones, and
  // turns them into the rows.
  std::size_t ReadBatch(std::span<std::uint8_t* const> rows, std::optional<std::uint64_t> offset);

  ByteSource& source_;
  std::size_t row_bytes_;
  std::size_t batch_rows_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::uint8_t* aligned_;                    // the first cache-line boundary in buffer_
  std::size_t position_ = RasHeader::kSize;  // in the file
};

}  // namespace tolvane
