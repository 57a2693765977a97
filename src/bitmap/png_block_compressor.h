#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

// The row filters a PNG is written with, by their numbers in the format.
// One filter for the whole picture, chosen by its first block: None keeps
// the repeats of a noisy picture for deflate to find, Paeth turns smooth
// runs into zeros.
enum class PngFilter : std::uint8_t { kNone = 0, kPaeth = 4, kChoose = 255 };

// One block of a PNG's pixel data: its rows as 5-6-5 words, and what
// compressing it gave.
struct PngBlock {
  // 2 * width bytes a row: `context` rows before the block's own `count`
  // (the row above its first, and those whose filtered bytes the block's
  // compression may refer back to), then the block's.
  std::vector<std::uint8_t> rows;
  std::size_t context = 0;
  std::size_t count = 0;
  bool last = false;  // the picture's last block: it ends the stream
  // kChoose for the first block (compressed then with each filter, kept
  // the smaller), and the filter chosen after.
  PngFilter filter = PngFilter::kChoose;

  // Filled by the compression: raw deflate data that continues the stream
  // of the blocks before it, and the Adler-32 and length of its filtered
  // bytes, for the stream's check value.
  std::vector<std::uint8_t> compressed;
  std::uint32_t adler = 1;
  std::uint64_t filtered_size = 0;
  std::exception_ptr failure;
};

// Widens, filters and compresses a PNG's blocks, on up to `threads`
// threads at once, each block alone: what it gives depends on the block
// alone, so the file is the same whatever the number of threads. Blocks
// are handed in and taken back in the picture's order.
class PngBlockCompressor {
 public:
  PngBlockCompressor(std::int32_t width, int level, unsigned threads);
  ~PngBlockCompressor();
  PngBlockCompressor(const PngBlockCompressor&) = delete;
  PngBlockCompressor& operator=(const PngBlockCompressor&) = delete;

  // Hands in the next block. With one thread, for a picture of one block,
  // and for a block whose filter is to be chosen (whose choice the blocks
  // after it need), it is compressed here and now.
  void Add(std::unique_ptr<PngBlock> block);
  // The filter the first block chose, for the blocks after it.
  PngFilter ChosenFilter() const { return chosen_; }
  // Blocks handed in and not yet taken back.
  std::size_t Waiting() const { return waiting_.size(); }
  // How many may wait before the oldest should be taken back.
  std::size_t MostWaiting() const { return threads_ + 1; }
  // The oldest block handed in, compressed: waits for it when `wait`, else
  // null where it is not done. Raises what its compression raised.
  std::unique_ptr<PngBlock> TakeOldest(bool wait);

 private:
  struct Job;
  class Deflater;
  void Work();

  std::int32_t width_;
  int level_;
  unsigned threads_;
  PngFilter chosen_ = PngFilter::kChoose;
  std::deque<std::shared_ptr<Job>> waiting_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<std::shared_ptr<Job>> queue_;  // not yet started
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Filters one row of 8-bit RGB for PNG (3 bytes a pixel): `out` gets the
// filter's byte and then width * 3 filtered bytes. `prior` is the row
// above, all 0 for the first.
void FilterPngRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t width,
                  PngFilter filter, std::uint8_t* out);

// The zlib stream's first two bytes for that level.
std::array<std::uint8_t, 2> ZlibHeader(int level);

}  // namespace tolvane
