/*
 * Opens a path for reading and fills the caller's buffers with readv, with no buffer of its own
 * between. The constructor either leaves an open descriptor or throws, so the other methods need
 * no check.
 */
#include "file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "bitmap/error.h"
#include "bitmap/scatter_io.h"

namespace tolvane {

FileSource::FileSource(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  // A folder opens for reading without an error, so it is told apart here and sent down the same
  // failure path.
  if (fd_ >= 0 && (fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode))) {
    close(fd_);
    fd_ = -1;
  }
  if (fd_ < 0) {
    throw Error("Cannot open file " + path);
  }
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
}

FileSource::~FileSource() {
  close(fd_);
}

std::size_t FileSource::ReadScattered(std::span<const ByteRange> ranges) {
  std::size_t delivered = 0;
  std::vector<iovec> pending;
  pending.reserve(std::min<std::size_t>(ranges.size(), IOV_MAX));
  std::size_t next = 0;  // first range not yet handed to pending
  std::size_t head = 0;  // first entry of pending not yet filled
  while (true) {
    if (head == pending.size()) {
      pending.clear();
      head = 0;
      for (; next < ranges.size() && pending.size() < IOV_MAX; ++next) {
        // Empty ranges are left out, so a readv result of 0 can only mean the end of the input.
        if (ranges[next].size > 0) {
          pending.push_back({ranges[next].data, ranges[next].size});
        }
      }
      if (pending.empty()) {
        return delivered;
      }
    }
    const ssize_t got = readv(fd_, &pending[head], static_cast<int>(pending.size() - head));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Error("Stream read error");
    }
    if (got == 0) {
      return delivered;
    }
    delivered += static_cast<std::size_t>(got);
    // A read may stop inside a range: with ranges of 4 and 6 bytes and 7 read, the next readv must
    // start 3 bytes into the second.
    ConsumeIovecs(pending, head, static_cast<std::size_t>(got));
  }
}

}  // namespace tolvane
