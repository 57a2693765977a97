#pragma once

#include <QImage>
#include <string>

#include "io/file_identity.h"

namespace tolvane {

// Writes `image` as a PNG file at `path`. Where `path` is an empty file
// that the caller made and holds (see HeldOutput), into that file, which
// is left empty on a failure; else through OutputFile: the file appears
// whole, under its name, or not at all. Refuses a `path` that reaches the
// file `input` (by any name), which would lose the picture. Raises Error.
void WritePng(const QImage& image, const std::string& path, FileIdentity input);

}  // namespace tolvane
