#pragma once

#include <cstdio>

namespace tolvane {

// "/proc/self/fd/N": the name through which a descriptor's file is reached
// again. Built in place, without the heap, so that it works where memory
// has run out (and in a one-time initialiser that must not throw).
class ProcFdPath {
 public:
  explicit ProcFdPath(int fd) noexcept {
    std::snprintf(path_, sizeof path_, "/proc/self/fd/%d", fd);
  }

  const char* c_str() const noexcept { return path_; }

 private:
  char path_[32];
};

}  // namespace tolvane
