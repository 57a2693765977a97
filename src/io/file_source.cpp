#include "io/file_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace tolvane {

FileSource::FileSource(const std::string& path, Kind kind) {
  // O_NONBLOCK only for the open itself: a FIFO would otherwise wait here
  // for a writer that may never come.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0 && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    throw Error("Cannot open file " + path);
  }
  Adopt(fd, path, kind);
}

FileSource::FileSource(StandardInput) {
  // A copy of the descriptor, so that closing this source leaves standard
  // input open.
  Adopt(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), "-", Kind::kAny);
}

void FileSource::Adopt(int fd, const std::string& name, Kind kind) {
  struct stat info {};
  const bool usable = fd >= 0 && fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode) &&
                      (kind == Kind::kAny || S_ISREG(info.st_mode));
  if (!usable) {
    if (fd >= 0) {
      close(fd);
    }
    throw Error("Cannot open file " + name);
  }
  fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  regular_ = S_ISREG(info.st_mode);
  if (regular_) {
    start_ = lseek(fd_, 0, SEEK_CUR);
    regular_ = start_ >= 0;
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
}

FileSource::~FileSource() {
  close(fd_);
}

namespace {

// Calls `read_some(at, count)` (a read or pread) until `size` bytes are in
// or the input ends; returns the bytes delivered.
template <typename ReadSome>
std::size_t ReadFully(int fd, std::uint8_t* data, std::size_t size, ReadSome read_some) {
  std::size_t delivered = 0;
  while (delivered < size) {
    const ssize_t got = read_some(data + delivered, size - delivered, delivered);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0 && errno == EAGAIN) {
      // Standard input may come set not to wait; wait here all the same.
      pollfd ready{fd, POLLIN, 0};
      poll(&ready, 1, -1);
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

}  // namespace

std::size_t FileSource::Read(std::uint8_t* data, std::size_t size) {
  return ReadFully(fd_, data, size, [this](std::uint8_t* at, std::size_t count, std::size_t) {
    return read(fd_, at, count);
  });
}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  return ReadFully(fd_, data, size,
                   [this, offset](std::uint8_t* at, std::size_t count, std::size_t done) {
                     return pread(fd_, at, count, static_cast<off_t>(start_ + offset + done));
                   });
}

std::uint64_t FileSource::Size() const {
  struct stat info {};
  if (fstat(fd_, &info) != 0) {
    throw Error("Stream read error");
  }
  return info.st_size > start_ ? static_cast<std::uint64_t>(info.st_size - start_) : 0;
}

}  // namespace tolvane
