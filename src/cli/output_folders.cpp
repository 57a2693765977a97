/*
 * Climbs from the wanted folder to the nearest one that exists, then makes the missing levels on
 * the way back down.
 */
#include "cli/output_folders.h"

#include <sys/stat.h>

#include <cerrno>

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
  // A path that is its own parent ends the climb.
  if (parent != folder) {
    MakeFolder(parent);
  }
  // EEXIST counts as success only if a folder, not a file, now stands there.
  if (MakeFolderRemovedIfLeftEmpty(folder) != 0 && !(errno == EEXIST && IsFolder(folder))) {
    throw Error("Cannot create folder " + folder);
  }
}

}  // namespace

void MakeFoldersFor(const std::string& file) {
  MakeFolder(SplitPath(file).first);
}

}  // namespace tolvane
