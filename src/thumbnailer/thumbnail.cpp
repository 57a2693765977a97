#include "thumbnailer/thumbnail.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "base/error.h"
#include "bitmap/rgb565_widening.h"
#include "ras/ras_header.h"
#include "ras/ras_rows.h"

namespace tolvane {
namespace {

// How many rows of the picture at most go into one row of the thumbnail,
// spread evenly over the rows it stands for: enough to smooth the rows
// skipped, few enough to read little of a tall picture. Fewer (but one at
// least) where they would take more than the reading budget, as the rows
// of a wide picture do in a large thumbnail.
constexpr std::int64_t kRowsPerThumbnailRow = 3;
constexpr std::uint64_t kReadBudgetBytes = std::uint64_t{32} << 20;

// One thumbnail row's sums of 8-bit channels, over the pixels it stands for.
struct ChannelSums {
  std::uint64_t red = 0, green = 0, blue = 0, count = 0;
};

// Adds a row of little-endian 5-6-5 pixels into the sums of the columns
// they fall into, each field widened to 8 bits by repeating its top bits.
void AddRow(const std::uint8_t* row, int width, std::span<ChannelSums> columns) {
  const auto out_width = static_cast<std::int64_t>(columns.size());
  for (std::int64_t x = 0; x < out_width; ++x) {
    const std::int64_t first = x * width / out_width;
    const std::int64_t last = std::max(first + 1, (x + 1) * width / out_width);
    ChannelSums& sums = columns[static_cast<std::size_t>(x)];
    for (std::int64_t i = first; i < last; ++i) {
      std::uint16_t pixel;
      std::memcpy(&pixel, row + 2 * i, 2);
      sums.red += WidenFive(RedOf(pixel));
      sums.green += WidenSix(GreenOf(pixel));
      sums.blue += WidenFive(BlueOf(pixel));
    }
    sums.count += static_cast<std::uint64_t>(last - first);
  }
}

}  // namespace

QSize ThumbnailSize(int width, int height, int size) {
  if (width <= size && height <= size) {
    return {width, height};
  }
  const auto longer = static_cast<std::int64_t>(std::max(width, height));
  const auto side = [&](int length) {
    return static_cast<int>(
        std::max<std::int64_t>(1, (length * std::int64_t{size} + longer / 2) / longer));
  };
  return {side(width), side(height)};
}

QImage MakeThumbnail(ByteSource& source, int size) {
  if (!source.CanReadAt()) {
    throw Error("The picture cannot be read at its rows' places");
  }
  const RasHeader header = ReadRasHeader(source);
  if (header.width == 0 || header.height == 0) {
    throw Error("The picture has no pixels: it is " + std::to_string(header.width) + " x " +
                std::to_string(header.height));
  }
  const std::size_t row_bytes = std::size_t{2} * header.width;
  const std::uint64_t pixel_bytes =
      std::uint64_t{row_bytes} * static_cast<std::uint64_t>(header.height);
  if (source.Size() < RasHeader::kSize + pixel_bytes) {
    throw Error("The file is shorter than the " + std::to_string(header.width) + " x " +
                std::to_string(header.height) + " pixels its header gives");
  }

  const QSize out = ThumbnailSize(header.width, header.height, size);
  // With an alpha channel, opaque: the PNG form that thumbnails take.
  QImage image(out, QImage::Format_ARGB32);
  if (image.isNull()) {
    throw Error("Out of memory");
  }
  PixelRowReader reader(source, row_bytes, row_bytes);
  std::vector<std::uint8_t> row(row_bytes);
  std::uint8_t* const row_start = row.data();
  std::vector<ChannelSums> columns(static_cast<std::size_t>(out.width()));
  const std::int64_t height = header.height;
  const auto most_samples = static_cast<std::int64_t>(std::clamp<std::uint64_t>(
      kReadBudgetBytes / (std::uint64_t{row_bytes} * static_cast<std::uint64_t>(out.height())), 1,
      kRowsPerThumbnailRow));
  for (int y = 0; y < out.height(); ++y) {
    const std::int64_t first = y * height / out.height();
    const std::int64_t rows = std::max<std::int64_t>(1, (y + 1) * height / out.height() - first);
    const std::int64_t samples = std::min(rows, most_samples);
    std::fill(columns.begin(), columns.end(), ChannelSums{});
    for (std::int64_t s = 0; s < samples; ++s) {
      const std::int64_t source_row = first + (2 * s + 1) * rows / (2 * samples);
      if (reader.ReadAt(static_cast<std::uint64_t>(source_row), std::span(&row_start, 1)) <
          row_bytes) {
        throw Error("The file ended before its last row");  // cut short since it was measured
      }
      AddRow(row_start, header.width, columns);
    }
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const ChannelSums& sums = columns[static_cast<std::size_t>(x)];
      const auto mean = [&](std::uint64_t sum) {
        return static_cast<int>((sum + sums.count / 2) / sums.count);
      };
      line[x] = qRgb(mean(sums.red), mean(sums.green), mean(sums.blue));
    }
  }
  return image;
}

}  // namespace tolvane
