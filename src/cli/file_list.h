#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "io/file_identity.h"

namespace tolvane {

// The longest name a list may give: a path the system takes.
constexpr std::size_t kLongestListedName = 4095;

// Reads a list of files (--files-from): `path` ("-" for standard input),
// each name ended by `separator` ('\n', or '\0' as find -print0 writes
// them); the last may lack it. Empty names are dropped; each other is given
// to `each` in turn. A name longer than kLongestListedName is given to
// `refused` as soon as it passes that length, with its number in the list
// (empty names counted) and the message for it, which quotes only its start;
// the rest of it is skipped, and the list goes on after it. A name of a
// list of lines that holds a NUL byte is given to `refused` too. A FIFO is
// waited for, as the list may still be being written. Returns the list's
// identity. Raises "Cannot open file <path>" (with the reason), "the file
// list is a folder" or "Stream read error".
FileIdentity ReadFileList(const std::string& path, char separator,
                          const std::function<void(std::string_view name)>& each,
                          const std::function<void(const std::string& message)>& refused);

}  // namespace tolvane
