#include "convert/ras_to_bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "bitmap/bitmap565.h"
#include "bitmap/bmp_writer.h"
#include "io/file_source.h"
#include "io/replacing_file.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"
#include "ras/ras_rows.h"

namespace tolvane {
namespace {

// Copies batches of file rows (top row first) to the BMP, whose rows run
// bottom row first: a batch of rows is one stretch of the BMP, in reverse.
void StreamRows(ByteSource& source, const RasHeader& header, ReplacingFile& file) {
  const std::size_t stride = Bitmap565::StrideFor(header.width);
  const std::size_t row_bytes = std::size_t{2} * header.width;
  PixelRowReader reader(source, row_bytes);
  const std::size_t batch_rows = reader.BatchRows();
  // Zeroed once: the row fill is never written, and stays 0.
  const auto buffer = std::make_unique<std::uint8_t[]>(batch_rows * stride);

  // Sized in full first, so whatever the file lacks reads as 0.
  file.Resize(kBmpHeaderSize + stride * static_cast<std::uint64_t>(header.height));
  std::vector<std::uint8_t*> rows(batch_rows);
  for (std::int32_t first = 0; first < header.height;) {
    const auto count =
        static_cast<std::size_t>(std::min<std::size_t>(batch_rows, header.height - first));
    for (std::size_t i = 0; i < count; ++i) {
      rows[i] = buffer.get() + (count - 1 - i) * stride;
    }
    const std::span<std::uint8_t* const> batch(rows.data(), count);
    const std::size_t delivered = reader.Read(batch);
    const bool ended = delivered < row_bytes * count;
    if (ended) {
      // What the earlier batch left past the file's end must not show.
      std::size_t left = delivered;
      for (std::uint8_t* row : batch) {
        const std::size_t filled = std::min(left, row_bytes);
        const std::size_t whole_pixels = (filled + 1) & ~std::size_t{1};
        std::memset(row + whole_pixels, 0, row_bytes - whole_pixels);
        left -= filled;
      }
    }
    const std::uint64_t bottom_row = static_cast<std::uint64_t>(header.height) - first - count;
    file.WriteAt(kBmpHeaderSize + bottom_row * stride, buffer.get(), stride * count);
    if (ended) {
      return;
    }
    first += static_cast<std::int32_t>(count);
  }
}

}  // namespace

void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path) {
  FileSource source(ras_path);
  const RasHeader header = ReadRasHeader(source);
  const BmpHeader bmp_header = MakeBmpHeader(header.width, header.height);
  ReplacingFile file(bmp_path);
  if (!file.ReplacesByRename()) {
    Bitmap565 bitmap;
    LoadRasPixels(source, header, bitmap);
    WriteBmp(bitmap, bmp_header, file);
    return;
  }
  if (header.width > 0 && header.height > 0) {
    file.WriteAt(0, bmp_header.data(), bmp_header.size());
    StreamRows(source, header, file);
  }
  file.Commit();
}

}  // namespace tolvane
