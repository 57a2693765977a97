#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "io/output_target.h"
#include "io/unique_fd.h"

namespace tolvane {

// An existing regular file written where it is: opened again for writing
// and locked (flock) for as long as it is open, so that another process
// writing it in place waits for this one; its new length reserved before
// one old byte changes (a full disk or the file-size limit is found first),
// then overwritten, then cut to its new length. A failure after the
// reservation leaves it partly written.
class InPlaceOutput {
 public:
  // Opens the very file that `target` found; none where the name now
  // reaches another file or none (it was replaced or removed meanwhile).
  // Raises "Cannot create file".
  static std::unique_ptr<InPlaceOutput> Open(const OutputTarget& target, const std::string& shown);

  int Fd() const { return fd_.Get(); }

  // Raises "Stream write error" where the disk or the file-size limit has
  // no room for `length` bytes.
  void Reserve(std::uint64_t length);
  // Cuts the file to `length`; raises "Stream write error".
  void Cut(std::uint64_t length);

  bool Close() { return fd_.Close(); }

 private:
  InPlaceOutput(const std::string& shown, UniqueFd fd, off_t old_size)
      : shown_(shown), fd_(std::move(fd)), old_size_(old_size) {}

  std::string shown_;
  UniqueFd fd_;
  off_t old_size_ = 0;
};

}  // namespace tolvane
