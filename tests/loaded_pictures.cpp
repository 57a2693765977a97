/*
 * Takes pictures through the program's own loader and writer, and reads single pixels back for
 * comparison.
 */
#include "loaded_pictures.h"

#include "bitmap/bmp_writer.h"
#include "ras/ras_loader.h"
#include "temp_dir.h"

namespace tolvane::test {

Bytes SavedBmpOf(const std::string& ras) {
  Bitmap565 bitmap;
  LoadRasFile(ras, bitmap);
  const TempDir scratch;
  SaveBmpFile(bitmap, scratch.File("saved.bmp"));
  return ReadFile(scratch.File("saved.bmp"));
}

std::uint16_t PixelAt(const Bitmap565& bitmap, std::int32_t x, std::int32_t y) {
  const std::uint8_t* row = bitmap.RowStart(y);
  // The low byte comes first: bytes 0x34, 0x12 give 0x1234.
  return static_cast<std::uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
}

}  // namespace tolvane::test
