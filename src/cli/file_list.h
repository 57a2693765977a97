#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_identity.h"

namespace tolvane {

// Reads a list of files (--files-from): `path` ("-" for standard input),
// each name ended by `separator` ('\n', or '\0' as find -print0 writes
// them); the last may lack it. Empty names are dropped; each other is given
// to `each` in turn. A FIFO is waited for, as the list may still be being
// written. Returns the list's identity. Raises "Cannot open file <path>"
// (with the reason), "the file list is a folder" or "Stream read error".
FileIdentity ReadFileList(const std::string& path, char separator,
                          const std::function<void(std::string_view name)>& each);

}  // namespace tolvane
