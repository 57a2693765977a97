#pragma once

#include <string>

namespace tolvane {

// Converts a ras file to the BMP that LoadRasFile followed by SaveBmpFile
// would write, byte for byte, without holding the picture in memory: rows
// go from the file through a small buffer straight to their place in the
// BMP. Only a target that is not a regular file (a device, a pipe), which
// must be written front to back, takes the way through a Bitmap565.
void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path);

}  // namespace tolvane
