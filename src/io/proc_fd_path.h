#pragma once

#include <cstdio>

namespace tolvane {

// "/proc/thread-self/fd/N": the name through which a descriptor's file is
// reached again, in the calling thread's own descriptor table where it has
// one (descriptor_table.h); /proc/self/fd is the first thread's. Built in place, without the heap,
// so that it works where memory has run out (and in a one-time initialiser that must not throw).
class ProcFdPath {
 public:
  explicit ProcFdPath(int fd) noexcept {
    std::snprintf(path_, sizeof path_, "/proc/thread-self/fd/%d", fd);
  }

  const char* c_str() const noexcept { return path_; }

 private:
  char path_[32];
};

}  // namespace tolvane
