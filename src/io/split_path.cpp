/*
 * Splits by text alone, without asking the file system, so links and ".." stay as written.
 */
#include "io/split_path.h"

namespace tolvane {

std::pair<std::string, std::string> SplitPath(const std::string& named) {
  std::string path = named;
  // The last character stays even if a slash: "/" gives {"/", ""}.
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  std::string folder = path.substr(0, slash);
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  return {folder.empty() ? "/" : folder, path.substr(slash + 1)};
}

}  // namespace tolvane
