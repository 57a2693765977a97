#include "thumbnailer/png_output.h"

#include <QBuffer>
#include <QByteArray>
#include <cstdint>

#include "base/error.h"
#include "io/output_file.h"

namespace tolvane {

void WritePng(const QImage& image, const std::string& path, FileIdentity input) {
  // Encoded in memory first, so that the file's length is known before it
  // is made and a failure of the encoder leaves nothing behind.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    throw Error("Cannot encode the thumbnail as PNG");
  }
  OutputFile output(path);
  if (output.Overwrites(input)) {
    throw Error("the output would replace the input");
  }
  output.Open(static_cast<std::uint64_t>(png.size()));
  output.Write(reinterpret_cast<const std::uint8_t*>(png.constData()),
               static_cast<std::size_t>(png.size()));
  output.Commit();
}

}  // namespace tolvane
