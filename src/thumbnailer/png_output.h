#pragma once

#include <QImage>
#include <string>

namespace tolvane {

// Writes `image` as a PNG file at `path` through OutputFile: the file
// appears whole, under its name, or not at all. Raises Error.
void WritePng(const QImage& image, const std::string& path);

}  // namespace tolvane
