#pragma once

#include <string>
#include <utility>

namespace tolvane {

// "a/b/c" -> {"a/b", "c"}; "c" -> {".", "c"}; "/c" -> {"/", "c"}; trailing
// slashes of the path are dropped first, and those the folder part ends with.
std::pair<std::string, std::string> SplitPath(const std::string& path);

}  // namespace tolvane
