#pragma once

#include <QImage>
#include <string>

#include "io/byte_source.h"

namespace tolvane {

// The largest thumbnail side asked for that is made; the freedesktop sizes
// go up to 1024.
constexpr int kMaxThumbnailSize = 4096;

// The size a picture of `width` x `height` pixels is shown at in a square of
// `size` pixels: its aspect kept, its longer side `size` (never larger than
// the picture, which is not blown up), each side at least one pixel.
QSize ThumbnailSize(int width, int height, int size);

// Makes the thumbnail of the ras picture in `source` (one that CanReadAt,
// from its start) for a square of `size` pixels. Only the rows it samples
// are read, each by a positioned read, so that the time and memory it takes
// depend on the thumbnail, not on the picture. Raises Error for a source
// that holds no picture: one whose header gives no pixels, or one shorter
// than the pixels its header gives (a file of another format read as a ras
// header nearly always claims more than it holds).
QImage MakeThumbnail(ByteSource& source, int size);

}  // namespace tolvane
