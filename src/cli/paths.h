#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io/split_path.h"

namespace tolvane {

// FILE.ras -> FILE.bmp for the suffix ".bmp" (any extension is replaced; a
// name without one gets the suffix).
std::string OutputNameFor(std::string_view ras_path, std::string_view suffix);

// "folder" + "/" + "name", without doubling a slash the folder ends with.
std::string JoinPath(const std::string& folder, const std::string& name);

// Where a name from a file list goes below the output folder, as the list
// names it: "./2024/s1.ras" -> "2024/s1.ras", "/home/s1.ras" ->
// "home/s1.ras", "." -> "". None for a name that leads out with "..".
std::optional<std::string> PlaceBelowOutputFolder(std::string_view listed);

// Whether every name in `path` is a plain one: no leading or doubled slash,
// no trailing one, no "." or "..". Such a path is its own normal form, and
// its own place below the output folder.
bool IsPlainRelativePath(std::string_view path);

}  // namespace tolvane
