#include "cli/output_folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/paths.h"
#include "io/folder_cleanup.h"

namespace tolvane {

std::optional<std::string> OutputFolders::MakeFor(const std::string& file) {
  failed_.reset();
  Make(SplitPath(file).first);
  return failed_;
}

void OutputFolders::RemoveThoseLeftEmpty() {
  for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
    rmdir(folder->c_str());  // fails, as it should, for a folder with anything in it
  }
  made_.clear();
  known_.clear();
  ForgetFoldersMade();
}

bool OutputFolders::Make(const std::string& folder) {
  if (known_.contains(folder)) {
    return true;
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) {
    const std::string parent = SplitPath(folder).first;
    if (parent != folder && !Make(parent)) {
      return false;
    }
    if (MakeFolderRemovedIfLeftEmpty(folder) == 0) {
      made_.push_back(folder);
      known_.insert(folder);
      return true;
    }
    if (errno != EEXIST || stat(folder.c_str(), &info) != 0) {
      failed_ = folder;
      return false;
    }
  }
  if (!S_ISDIR(info.st_mode)) {
    failed_ = folder;
    return false;
  }
  known_.insert(folder);
  return true;
}

}  // namespace tolvane
