#include "io/file_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace tolvane {

FileSource::FileSource(const std::string& path) {
  fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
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
