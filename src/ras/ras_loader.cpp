/*
 * Loads a picture in one forward pass: the header is read, the bitmap is sized from it, then the
 * rows are filled in batches. Every step shares the source's position, so the header must be
 * consumed before the pixels. The path and memory entry points only build a source and hand it to
 * LoadRas.
 */
#include "ras/ras_loader.h"

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "io/file_source.h"
#include "io/memory_source.h"
#include "ras/ras_rows.h"

namespace tolvane {

void LoadRas(ByteSource& source, Bitmap565& bitmap) {
  SizeBitmapAndReadRasPixels(source, ReadRasHeader(source), bitmap);
}

std::uint64_t SizeBitmapAndReadRasPixels(ByteSource& source, const RasHeader& header,
                                         Bitmap565& bitmap) {
  bitmap.SetSize(header.width, header.height);
  return ReadRasPixelsIntoSizedBitmap(source, header, bitmap);
}

std::uint64_t ReadRasPixelsIntoSizedBitmap(ByteSource& source, const RasHeader& header,
                                           Bitmap565& bitmap) {
  // The reader is set up with the header's row width while the row pointers come from the bitmap,
  // so the two sizes must agree before anything is written.
  if (bitmap.Width() != header.width || bitmap.Height() != header.height) {
    throw Error("The bitmap does not have the picture's size");
  }
  if (bitmap.Empty()) {
    return 0;
  }
  // Bytes the file does not have stay as the fresh storage's zeros, and
  // their pages are never touched.
  PixelRowReader reader(source, std::size_t{2} * header.width);
  std::vector<std::uint8_t*> rows;
  rows.reserve(reader.BatchRows());
  std::uint64_t delivered = 0;
  for (std::int32_t first = 0; first < header.height;) {
    // The last batch takes what is left: 10 rows in batches of 4 go as 4, 4 and 2.
    const auto count =
        static_cast<std::int32_t>(std::min<std::size_t>(reader.BatchRows(), header.height - first));
    rows.clear();
    for (std::int32_t r = first; r < first + count; ++r) {
      rows.push_back(bitmap.RowStart(r));
    }
    const std::size_t got = reader.Read(rows);
    delivered += got;
    // A batch of 4 rows of 3 pixels needs 24 bytes; getting 20 means the input is over, and the
    // total so far is returned, not an error.
    if (got < std::size_t{2} * header.width * count) {
      return delivered;  // the file has ended
    }
    first += count;
  }
  return delivered;
}

void LoadRasFile(const std::string& path, Bitmap565& bitmap) {
  FileSource source(path, FileSource::Kind::kRegularOnly);
  LoadRas(source, bitmap);
}

void LoadRasBytes(std::span<const std::uint8_t> bytes, Bitmap565& bitmap) {
  MemorySource source(bytes);
  LoadRas(source, bitmap);
}

}  // namespace tolvane
