#include "bitmap/png_block_compressor.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "base/error.h"
#include "bitmap/png_layout.h"
#include "bitmap/rgb565_widening.h"

namespace tolvane {
namespace {

// How far back deflate may refer: the window of the joined stream.
constexpr std::size_t kWindow = std::size_t{32} << 10;

std::uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a);
  const int pb = std::abs(p - b);
  const int pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) {
    return static_cast<std::uint8_t>(a);
  }
  return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

}  // namespace

void FilterPngRow(const std::uint8_t* row, const std::uint8_t* prior, std::size_t width,
                  PngFilter filter, std::uint8_t* out) {
  const std::size_t size = 3 * width;
  out[0] = static_cast<std::uint8_t>(filter);
  if (filter == PngFilter::kNone) {
    std::memcpy(out + 1, row, size);
    return;
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(3, size); ++i) {
    out[1 + i] = static_cast<std::uint8_t>(row[i] - Paeth(0, prior[i], 0));
  }
  for (std::size_t i = 3; i < size; ++i) {
    out[1 + i] = static_cast<std::uint8_t>(row[i] - Paeth(row[i - 3], prior[i], prior[i - 3]));
  }
}

std::array<std::uint8_t, 2> ZlibHeader(int level) {
  constexpr unsigned kDeflateWindow32K = 0x78;
  const unsigned speed = level <= 1 ? 0 : level <= 5 ? 1 : level == 6 ? 2 : 3;
  unsigned flags = speed << 6;
  flags += 31 - (kDeflateWindow32K * 256 + flags) % 31;
  return {static_cast<std::uint8_t>(kDeflateWindow32K), static_cast<std::uint8_t>(flags)};
}

// What compresses a thread's blocks, and room for their filtered rows:
// one for each thread, kept from block to block and from picture to
// picture, since setting a compressor up costs as much as compressing a
// small picture. A picture of one block is compressed whole at once by
// libdeflate, which does that in about half zlib's time; the blocks of a
// bigger picture go through zlib, which can start from the bytes before a
// block and end it where the next block's compression takes over.
class PngBlockCompressor::Deflater {
 public:
  explicit Deflater(int level) : level_(level) {}
  ~Deflater() {
    if (stream_ready_) {
      deflateEnd(&stream_);
    }
    libdeflate_free_compressor(whole_);
    libdeflate_free_compressor(trial_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // This thread's, for that level.
  static Deflater& ForThisThread(int level) {
    thread_local std::unique_ptr<Deflater> kept;
    if (!kept || kept->level_ != level) {
      kept.reset();
      kept = std::make_unique<Deflater>(level);
    }
    return *kept;
  }

  // Compresses the block with its filter. A block whose filter is to be
  // chosen is first compressed, in part, with None and with Paeth at the
  // fastest level, which costs little beside the block's own compression,
  // and gets the one that came out smaller.
  void Compress(PngBlock& block, std::size_t width) {
    if (block.filter == PngFilter::kChoose) {
      block.filter = level_ == 0 ? PngFilter::kNone : Choose(block, width);
    }
    const Filtered filtered = Filter(block, width, block.filter, block.count);
    if (block.last && block.context == 0) {
      CompressWhole(Compressor(whole_, level_), filtered, block.compressed);
    } else {
      Deflate(filtered, block.last ? Z_FINISH : Z_SYNC_FLUSH, block.compressed);
    }
    block.adler =
        static_cast<std::uint32_t>(libdeflate_adler32(1, filtered.data, filtered.own));
    block.filtered_size = filtered.own;
    // Its rows are not needed any more: their memory goes now.
    block.rows = {};
  }

 private:
  struct Filtered {
    const std::uint8_t* data;  // the block's own filtered bytes
    std::size_t context;       // filtered bytes before them
    std::size_t own;
  };

  static libdeflate_compressor* Compressor(libdeflate_compressor*& kept, int level) {
    if (!kept) {
      kept = libdeflate_alloc_compressor(level);
      if (!kept) {
        throw Error(ErrorKind::kOutOfResources, "", ENOMEM);
      }
    }
    return kept;
  }

  // The trial sees an eighth of the block's rows, at least one: enough to
  // tell smooth rows from noisy ones.
  PngFilter Choose(const PngBlock& block, std::size_t width) {
    libdeflate_compressor* const fastest = Compressor(trial_, 1);
    const std::size_t rows = std::max<std::size_t>(1, block.count / 8);
    CompressWhole(fastest, Filter(block, width, PngFilter::kNone, rows), trial_out_);
    const std::size_t unfiltered = trial_out_.size();
    CompressWhole(fastest, Filter(block, width, PngFilter::kPaeth, rows), trial_out_);
    return unfiltered < trial_out_.size() ? PngFilter::kNone : PngFilter::kPaeth;
  }

  // The block's own bytes as a whole deflate stream, with no bytes before.
  static void CompressWhole(libdeflate_compressor* compressor, const Filtered& filtered,
                            std::vector<std::uint8_t>& compressed) {
    // libdeflate's own bound lies below this one: 0 would be a fault.
    compressed.resize(PngBlockBound(filtered.own));
    const std::size_t size = libdeflate_deflate_compress(compressor, filtered.data, filtered.own,
                                                         compressed.data(), compressed.size());
    if (size == 0) {
      throw Error("Cannot compress the picture");
    }
    compressed.resize(size);
  }

  // Widens and filters the context's rows and the first `rows` of the
  // block's own into filtered_.
  Filtered Filter(const PngBlock& block, std::size_t width, PngFilter filter, std::size_t rows) {
    const std::size_t in_row = 2 * width;
    const std::size_t out_row =
        static_cast<std::size_t>(PngRowBytes(static_cast<std::int32_t>(width)));
    // The first context row is only the row above the next one.
    const std::size_t above = block.context > 0 ? 1 : 0;
    const std::size_t filtered_rows = block.context - above + rows;
    filtered_.resize(filtered_rows * out_row);
    widened_.assign(2 * 3 * width, 0);
    std::uint8_t* prior = widened_.data();
    std::uint8_t* current = widened_.data() + 3 * width;
    if (above) {
      Rgb565ToRgb24(block.rows.data(), prior, width);
    }
    for (std::size_t i = 0; i < filtered_rows; ++i) {
      Rgb565ToRgb24(block.rows.data() + (above + i) * in_row, current, width);
      FilterPngRow(current, prior, width, filter, filtered_.data() + i * out_row);
      std::swap(prior, current);
    }
    const std::size_t context = (block.context - above) * out_row;
    return {filtered_.data() + context, context, rows * out_row};
  }

  // The block's own bytes through zlib, which may refer back into the
  // context before them; ended with `flush`.
  void Deflate(const Filtered& filtered, int flush, std::vector<std::uint8_t>& compressed) {
    z_stream& stream = stream_;
    if (!stream_ready_) {
      // Raw deflate: the joined stream's header and check value are
      // written around the blocks.
      if (deflateInit2(&stream, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw Error(ErrorKind::kOutOfResources, "", ENOMEM);
      }
      stream_ready_ = true;
    } else if (deflateReset(&stream) != Z_OK) {
      throw Error("Cannot compress the picture");
    }
    const std::size_t dictionary = std::min(filtered.context, kWindow);
    if (dictionary > 0 && deflateSetDictionary(&stream, filtered.data - dictionary,
                                               static_cast<uInt>(dictionary)) != Z_OK) {
      throw Error("Cannot compress the picture");
    }
    compressed.resize(PngBlockBound(filtered.own));
    stream.next_in = const_cast<Bytef*>(filtered.data);
    stream.avail_in = static_cast<uInt>(filtered.own);
    stream.next_out = compressed.data();
    stream.avail_out = static_cast<uInt>(compressed.size());
    // The last block ends the stream; the others end on a byte boundary
    // with an empty stored block, so that the next block's data, compressed
    // apart, follows on.
    const int result = deflate(&stream, flush);
    if (stream.avail_in != 0 || (flush == Z_FINISH ? result != Z_STREAM_END : result != Z_OK)) {
      throw Error("Cannot compress the picture");
    }
    compressed.resize(compressed.size() - stream.avail_out);
  }

  int level_;
  z_stream stream_{};
  bool stream_ready_ = false;
  libdeflate_compressor* whole_ = nullptr;  // at the level
  libdeflate_compressor* trial_ = nullptr;  // at the fastest, for the choice of a filter
  std::vector<std::uint8_t> trial_out_;
  std::vector<std::uint8_t> filtered_;
  std::vector<std::uint8_t> widened_;
};

struct PngBlockCompressor::Job {
  std::unique_ptr<PngBlock> block;
  bool done = false;
};

PngBlockCompressor::PngBlockCompressor(std::int32_t width, int level, unsigned threads)
    : width_(width), level_(level), threads_(std::max(1u, threads)) {}

PngBlockCompressor::~PngBlockCompressor() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) {
    worker.join();
  }
}

void PngBlockCompressor::Add(std::unique_ptr<PngBlock> block) {
  auto job = std::make_shared<Job>();
  // A picture of one block, or one thread: no thread is started. Where the
  // system gives no thread, the blocks are compressed here too.
  bool here = threads_ == 1 || block->filter == PngFilter::kChoose ||
              (block->last && workers_.empty() && waiting_.empty());
  if (!here && workers_.size() < threads_) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      here = workers_.empty();
    }
  }
  if (here) {
    try {
      const bool choosing = block->filter == PngFilter::kChoose;
      Deflater::ForThisThread(level_).Compress(*block, static_cast<std::size_t>(width_));
      if (choosing) {
        chosen_ = block->filter;
      }
    } catch (...) {
      block->failure = std::current_exception();
    }
    job->block = std::move(block);
    job->done = true;
    waiting_.push_back(std::move(job));
    return;
  }
  job->block = std::move(block);
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(job);
  }
  waiting_.push_back(std::move(job));
  work_.notify_one();
}

std::unique_ptr<PngBlock> PngBlockCompressor::TakeOldest(bool wait) {
  if (waiting_.empty()) {
    return nullptr;
  }
  const std::shared_ptr<Job> job = waiting_.front();
  {
    std::unique_lock lock(mutex_);
    if (!job->done && !wait) {
      return nullptr;
    }
    done_.wait(lock, [&] { return job->done; });
  }
  waiting_.pop_front();
  if (job->block->failure) {
    std::rethrow_exception(job->block->failure);
  }
  return std::move(job->block);
}

void PngBlockCompressor::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) {
      return;
    }
    const std::shared_ptr<Job> job = queue_.front();
    queue_.pop_front();
    lock.unlock();
    try {
      Deflater::ForThisThread(level_).Compress(*job->block, static_cast<std::size_t>(width_));
    } catch (...) {
      job->block->failure = std::current_exception();
    }
    lock.lock();
    job->done = true;
    done_.notify_all();
  }
}

}  // namespace tolvane
