#pragma once

#include <mutex>
#include <unordered_set>

#include "io/file_identity.h"

namespace tolvane {

// The files one run of the converter made, by identity, shared by its jobs:
// a file the run made is never replaced by another job of the same run (on
// a disk that ignores case, "A.bmp" and "a.bmp" are one file). The output
// layer adds a new file before it gets its name. Thread-safe.
class RunFiles {
 public:
  void Add(FileIdentity file) {
    const std::lock_guard lock(mutex_);
    files_.insert(file);
  }
  // A file that did not get its name after all.
  void Remove(FileIdentity file) {
    const std::lock_guard lock(mutex_);
    files_.erase(file);
  }
  bool Contains(FileIdentity file) const {
    const std::lock_guard lock(mutex_);
    return files_.contains(file);
  }

  // Held while a job looks at a name and gives it to its file, so that no
  // other job of the run names a file between the two.
  std::unique_lock<std::mutex> HoldNaming() { return std::unique_lock(naming_); }

 private:
  mutable std::mutex mutex_;
  std::mutex naming_;
  std::unordered_set<FileIdentity> files_;
};

}  // namespace tolvane
