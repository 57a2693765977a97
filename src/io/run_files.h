#pragma once

#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <tuple>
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

  // Some disks (FUSE ones that ignore case) give one file another inode
  // under each spelling of its name. There a file is also known by its
  // name without case, its size and its time of change.
  void AddNamed(const std::string& name, const struct stat& file) {
    const std::lock_guard lock(mutex_);
    named_.insert(Trace(name, file));
  }
  bool Made(const std::string& name, const struct stat& file) const {
    const std::lock_guard lock(mutex_);
    return files_.contains(FileIdentity::Of(file)) || named_.contains(Trace(name, file));
  }

  // Held while a job looks at a name and gives it to its file, so that no
  // other job of the run names a file between the two.
  std::unique_lock<std::mutex> HoldNaming() { return std::unique_lock(naming_); }

 private:
  using NameTrace = std::tuple<std::string, dev_t, off_t, time_t, long>;
  static NameTrace Trace(const std::string& name, const struct stat& file) {
    std::string folded = name;
    for (char& c : folded) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return {folded, file.st_dev, file.st_size, file.st_mtim.tv_sec, file.st_mtim.tv_nsec};
  }

  mutable std::mutex mutex_;
  std::set<NameTrace> named_;
  std::mutex naming_;
  std::unordered_set<FileIdentity> files_;
};

}  // namespace tolvane
