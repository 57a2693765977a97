#include "bitmap/picture_format.h"

#include "base/error.h"

namespace tolvane {

// Only a writer that takes rows at their places is given them.
void PictureFileWriter::WriteRowsAt(std::size_t, const std::uint8_t*, std::size_t) {
  throw Error("rows given out of the format's order");
}

void PictureFileWriter::WriteZeroRowsAt(std::size_t, std::size_t) {
  throw Error("rows given out of the format's order");
}

}  // namespace tolvane
