#include "convert/ras_to_bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "bitmap/bitmap565.h"
#include "bitmap/bmp_writer.h"
#include "io/file_source.h"
#include "io/output_file.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"
#include "ras/ras_rows.h"

namespace tolvane {
namespace {

// Batches of rows go through one buffer in the BMP's order (bottom row
// first): file row `top + i` of a batch of `count` lands in the buffer's
// row `count - 1 - i`. Each row's fill is zeroed once and never written.
class RowBuffer {
 public:
  RowBuffer(const RasHeader& header, std::size_t batch_rows)
      : stride_(Bitmap565::StrideFor(header.width)),
        row_bytes_(std::size_t{2} * header.width),
        data_(std::make_unique_for_overwrite<std::uint8_t[]>(batch_rows * stride_)),
        rows_(batch_rows) {
    for (std::size_t row = 0; row < batch_rows; ++row) {
      std::memset(data_.get() + row * stride_ + row_bytes_, 0, stride_ - row_bytes_);
    }
  }

  std::span<std::uint8_t* const> Batch(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      rows_[i] = data_.get() + (count - 1 - i) * stride_;
    }
    return {rows_.data(), count};
  }

  // After a batch that the file's end cut short: what an earlier batch left
  // past the end must not show. A cut pixel was completed by the reader.
  void ClearAfter(std::span<std::uint8_t* const> batch, std::size_t delivered) const {
    for (std::uint8_t* row : batch) {
      const std::size_t filled = std::min(delivered, row_bytes_);
      const std::size_t whole_pixels = (filled + 1) & ~std::size_t{1};
      std::memset(row + whole_pixels, 0, row_bytes_ - whole_pixels);
      delivered -= filled;
    }
  }

  const std::uint8_t* Data() const { return data_.get(); }

 private:
  std::size_t stride_;
  std::size_t row_bytes_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::vector<std::uint8_t*> rows_;
};

std::size_t BatchBytesFor(const RasHeader& header) {
  return ConvertBatchBytes(std::uint64_t{2} * header.width *
                           static_cast<std::uint64_t>(header.height));
}

// An input that can be read anywhere: its rows from the bottom up, so that
// the BMP is written front to back, to any output.
void CopyBottomUp(ByteSource& source, const RasHeader& header, BmpFileWriter& writer) {
  const std::size_t row_bytes = std::size_t{2} * header.width;
  PixelRowReader reader(source, row_bytes, BatchBytesFor(header));
  RowBuffer buffer(header, reader.BatchRows());
  const std::uint64_t available = source.Size();
  for (std::uint64_t end = static_cast<std::uint64_t>(header.height); end > 0;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(reader.BatchRows(), end));
    const std::uint64_t top = end - count;
    end = top;
    if (RasHeader::kSize + top * row_bytes >= available) {
      writer.WriteZeroRows(count);  // wholly past the file's end
      continue;
    }
    const auto batch = buffer.Batch(count);
    const std::size_t delivered = reader.ReadAt(top, batch);
    if (delivered < row_bytes * count) {
      buffer.ClearAfter(batch, delivered);  // a file that shrank meanwhile
    }
    writer.WriteRows(buffer.Data(), count);
  }
}

// A stream input to a seekable output: rows front to back, each batch to its
// place in the BMP, whose rows run the other way.
void CopyToPlaces(ByteSource& source, const RasHeader& header, BmpFileWriter& writer) {
  const std::size_t row_bytes = std::size_t{2} * header.width;
  PixelRowReader reader(source, row_bytes, BatchBytesFor(header));
  RowBuffer buffer(header, reader.BatchRows());
  const auto height = static_cast<std::size_t>(header.height);
  for (std::size_t first = 0; first < height;) {
    const std::size_t count = std::min(reader.BatchRows(), height - first);
    const auto batch = buffer.Batch(count);
    const std::size_t delivered = reader.Read(batch);
    const bool ended = delivered < row_bytes * count;
    if (ended) {
      buffer.ClearAfter(batch, delivered);
    }
    const std::size_t lowest = height - first - count;
    writer.WriteRowsAt(lowest, buffer.Data(), count);
    if (ended) {
      writer.WriteZeroRowsAt(0, lowest);  // the rows the file did not reach
      return;
    }
    first += count;
  }
}

// A stream to a stream: the picture must be whole before its first row goes.
void CopyThroughBitmap(ByteSource& source, const RasHeader& header, BmpFileWriter& writer) {
  Bitmap565 bitmap;
  LoadRasPixels(source, header, bitmap);
  writer.WriteRows(bitmap.Data(), static_cast<std::size_t>(bitmap.Height()));
}

}  // namespace

std::size_t ConvertBatchBytes(std::uint64_t pixel_bytes) {
  // Fresh memory costs more than copying here, and the buffers are fresh for
  // each conversion: a small picture takes small batches.
  return static_cast<std::size_t>(
      std::clamp<std::uint64_t>(pixel_bytes / 16, PixelRowReader::kBatchBytes, kConvertBatchBytes));
}

void RefuseWhatTheHeaderRules(const RasHeader& header) {
  if (header.width == 0 || header.height == 0) {
    // U+00D7, the multiplication sign, in UTF-8.
    throw Error("the picture is empty (" + std::to_string(header.width) + " \xC3\x97 " +
                std::to_string(header.height) + "); nothing written");
  }
  MakeBmpHeader(header.width, header.height);  // raises for a picture too large for BMP
}

void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path,
                         const std::function<void()>& before_output) {
  std::optional<FileSource> source;
  if (ras_path == "-") {
    source.emplace(FileSource::StandardInput{});
  } else {
    source.emplace(ras_path);
  }
  const RasHeader header = ReadRasHeader(*source);
  RefuseWhatTheHeaderRules(header);
  if (before_output) {
    before_output();
  }
  std::optional<OutputFile> file;
  if (bmp_path == "-") {
    file.emplace(OutputFile::StandardOutput{});
  } else {
    file.emplace(bmp_path);
  }
  if (file->Overwrites(source->Device(), source->Inode())) {
    throw Error("the output would replace the input");
  }
  BmpFileWriter writer(*file, header.width, header.height);
  if (source->CanReadAt()) {
    CopyBottomUp(*source, header, writer);
  } else if (file->Seekable()) {
    CopyToPlaces(*source, header, writer);
  } else {
    CopyThroughBitmap(*source, header, writer);
  }
  file->Commit();
}

}  // namespace tolvane
