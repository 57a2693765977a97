#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "io/split_path.h"

namespace tolvane {

// FILE.ras -> FILE.bmp for the suffix ".bmp" (any extension is replaced; a
// name without one gets the suffix).
std::string OutputNameFor(const std::string& ras_path, std::string_view suffix);

// "folder" + "/" + "name", without doubling a slash the folder ends with.
std::string JoinPath(const std::string& folder, const std::string& name);

// Where a name from a file list goes below the output folder, as the list
// names it: "./2024/s1.ras" -> "2024/s1.ras", "/home/s1.ras" ->
// "home/s1.ras", "." -> "". None for a name that leads out with "..".
std::optional<std::string> PlaceBelowOutputFolder(const std::string& listed);

}  // namespace tolvane
