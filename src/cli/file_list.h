#pragma once

#include <string>
#include <vector>

namespace tolvane {

// The names in a list of files (--files-from): `path` ("-" for standard
// input), each name ended by `separator` ('\n', or '\0' as find -print0
// writes them); the last may lack it. Empty names are dropped. A FIFO is
// waited for, as the list may still be being written.
// Raises "Cannot open file <path>" or "Stream read error".
std::vector<std::string> ReadFileList(const std::string& path, char separator);

}  // namespace tolvane
