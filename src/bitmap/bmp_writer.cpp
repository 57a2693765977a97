/*
 * Saves a bitmap by handing all its rows over in one call.
 */
#include "bitmap/bmp_writer.h"

#include "io/output_file.h"

namespace tolvane {

void SaveBmpFile(const Bitmap565& bitmap, const std::string& path) {
  OutputFile file(path);
  BmpFileWriter writer(file, bitmap.Width(), bitmap.Height());
  writer.WriteRows(bitmap.Data(), static_cast<std::size_t>(bitmap.Height()));
  // Reached only when nothing above has thrown.
  writer.Commit();
}

}  // namespace tolvane
