#include "io/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace tolvane {

FileSource::FileSource(const std::string& path, Kind kind) {
  // O_NONBLOCK only for the open itself: a FIFO would otherwise wait here
  // for a writer that may never come.
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  struct stat info {};
  const bool usable = fd_ >= 0 && fstat(fd_, &info) == 0 && !S_ISDIR(info.st_mode) &&
                      (kind == Kind::kAny || S_ISREG(info.st_mode)) &&
                      fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK) == 0;
  if (!usable) {
    if (fd_ >= 0) {
      close(fd_);
    }
    throw Error("Cannot open file " + path);
  }
  device_ = info.st_dev;
  inode_ = info.st_ino;
  regular_ = S_ISREG(info.st_mode);
  if (regular_) {
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

FileSource::~FileSource() {
  close(fd_);
}

std::size_t FileSource::Read(std::uint8_t* data, std::size_t size) {
  std::size_t delivered = 0;
  while (delivered < size) {
    const ssize_t got = read(fd_, data + delivered, size - delivered);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Error("Stream read error");
    }
    if (got == 0) {
      break;
    }
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

}  // namespace tolvane
