#include "thumbnailer/png_output.h"

#include <QBuffer>
#include <QByteArray>
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "io/output_file.h"
#include "io/temporary_content.h"
#include "thumbnailer/held_output.h"

namespace tolvane {
namespace {

// What every PNG begins with: the signature and the start of its first
// chunk, the image header.
constexpr std::array<std::uint8_t, 16> kPngStart = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                                    0,    0,   0,   13,  'I',  'H',  'D',  'R'};

bool MayBePngBeingWritten(std::span<const std::uint8_t> head, std::uint64_t /*size*/) noexcept {
  return head.size() >= kPngStart.size() &&
         std::equal(kPngStart.begin(), kPngStart.end(), head.begin());
}

// The thumbnails' folder may be on a disk where temporaries have names.
[[maybe_unused]] const bool kTemporariesRecognised = RecogniseTemporariesBy(&MayBePngBeingWritten);

}  // namespace

void WritePng(const QImage& image, const std::string& path, FileIdentity input) {
  // Encoded in memory first, so that the file's length is known before it
  // is made and a failure of the encoder leaves nothing behind.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "PNG")) {
    throw Error("Cannot encode the thumbnail as PNG");
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(png.constData());
  const auto size = static_cast<std::size_t>(png.size());
  if (HeldOutput held(path, input); held.Valid()) {
    held.Write(data, size);
    return;
  }
  OutputFile output(path);
  if (output.Overwrites(input)) {
    throw Error("the output would replace the input");
  }
  output.Open(size);
  output.Write(data, size);
  output.Commit();
}

}  // namespace tolvane
