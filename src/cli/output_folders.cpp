#include "cli/output_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>

#include "base/error.h"
#include "cli/paths.h"
#include "io/folder_cleanup.h"

namespace tolvane {
namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void MakeFolder(const std::string& folder) {
  if (IsFolder(folder)) {
    return;
  }
  const std::string parent = SplitPath(folder).first;
  if (parent != folder) {
    MakeFolder(parent);
  }
  if (MakeFolderRemovedIfLeftEmpty(folder) != 0 && !(errno == EEXIST && IsFolder(folder))) {
    throw Error("Cannot create folder " + folder);
  }
}

}  // namespace

void MakeFoldersFor(const std::string& file) {
  // Jobs of one folder share it: only the first looks it up, or makes it.
  static std::mutex mutex;
  static std::set<std::string> known;
  const std::string folder = SplitPath(file).first;
  const std::lock_guard lock(mutex);
  if (known.insert(folder).second) {
    try {
      MakeFolder(folder);
    } catch (...) {
      known.erase(folder);
      throw;
    }
  }
}

}  // namespace tolvane
