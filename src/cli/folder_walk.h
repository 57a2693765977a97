#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

// Whether a file name ends in ".ras", in any letter case.
bool HasRasExtension(std::string_view name);

struct WalkCallbacks {
  // A ras file: its path (the folder's path joined with the names below it)
  // and the part of that path below the folder.
  std::function<void(const std::string& path, const std::string& below)> found;
  // A folder that could not be read, with the message to show.
  std::function<void(const std::string& path, const std::string& message)> failed;
};

// Walks `folder` and every folder below it, in the byte order of the names,
// and reports each file whose name ends in .ras and that is a regular file
// or a symbolic link to one. Symbolic links to folders are not followed
// (`folder` itself is opened as named, links and all). Other files are
// left alone. A folder that cannot be read is reported and the walk goes on.
void WalkRasFiles(const std::string& folder, const WalkCallbacks& callbacks);

}  // namespace tolvane
