#include "io/file_source.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.h"

namespace tolvane {

FileSource::FileSource(const std::string& path, Kind kind)
    : FileSource(AT_FDCWD, path, path, kind) {}

FileSource::FileSource(int folder, const std::string& name, const std::string& shown, Kind kind)
    : shown_(shown) {
  // O_NONBLOCK only for the open itself: a FIFO would otherwise wait here
  // for a writer that may never come.
  const int fd = openat(folder, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  Adopt(fd, kind, false);
}

FileSource::FileSource(StandardInput) : shown_("-") {
  // A copy of the descriptor, so that closing this source leaves standard
  // input open.
  Adopt(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0), Kind::kAny, true);
}

void FileSource::Adopt(int fd, Kind kind, bool may_stand_elsewhere) {
  struct stat info {};
  bool usable = fd >= 0 && fstat(fd, &info) == 0;
  int reason = usable ? 0 : errno;
  if (usable && S_ISDIR(info.st_mode)) {
    usable = false;
    reason = EISDIR;
  } else if (usable && kind == Kind::kRegularOnly && !S_ISREG(info.st_mode)) {
    usable = false;  // of a kind not taken: no reason of the system's
  }
  if (usable && !S_ISREG(info.st_mode)) {
    // A FIFO or a device is read waiting, as any stream.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      usable = false;
      reason = errno;
    }
  }
  if (!usable) {
    if (fd >= 0) {
      close(fd);
    }
    throw Error(ErrorKind::kCannotOpen, shown_, reason);
  }
  fd_ = fd;
  identity_ = FileIdentity::Of(info);
  mode_ = info.st_mode;
  regular_ = S_ISREG(info.st_mode);
  if (regular_) {
    // A file opened here stands at its start; a stream handed over may not.
    if (may_stand_elsewhere) {
      start_ = lseek(fd_, 0, SEEK_CUR);
      regular_ = start_ >= 0;
      start_ = std::max<off_t>(start_, 0);
    }
    size_ = info.st_size > start_ ? static_cast<std::uint64_t>(info.st_size - start_) : 0;
    // Worth a call only where the file is read in more than a few goes.
    constexpr std::uint64_t kLargeFile = std::uint64_t{1} << 20;
    if (size_ > kLargeFile) {
      posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // A header and then the rest cost two calls where one would do. Not a
    // stream handed over, whose position is left as reading leaves it.
    constexpr std::uint64_t kReadWhole = std::uint64_t{64} << 10;
    may_read_whole_ = !may_stand_elsewhere && size_ > 0 && size_ <= kReadWhole;
  }
}

FileSource::~FileSource() {
  close(fd_);
}

namespace {

// Calls `read_some(at, count, done)` (a read or pread; `done` the bytes
// already delivered) until `size` bytes are in or the input ends; returns
// the bytes delivered.
template <typename ReadSome>
std::size_t ReadFully(int fd, std::uint8_t* data, std::size_t size, const std::string& shown,
                      ReadSome read_some) {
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
      throw Error(ErrorKind::kReadFailed, shown, errno);
    }
    if (got == 0) {
      break;
    }
    delivered += static_cast<std::size_t>(got);
  }
  return delivered;
}

}  // namespace

void FileSource::ReadWhole() {
  may_read_whole_ = false;
  auto whole = std::make_unique_for_overwrite<std::uint8_t[]>(size_);
  // As it stands now: fewer bytes where it shrank since it was opened.
  whole_size_ = ReadAt(0, whole.get(), static_cast<std::size_t>(size_));
  whole_ = std::move(whole);
}

std::size_t FileSource::Read(std::uint8_t* data, std::size_t size) {
  if (may_read_whole_ && size < size_) {
    ReadWhole();
  }
  if (whole_) {
    const std::size_t count = std::min(size, whole_size_ - whole_position_);
    std::copy_n(whole_.get() + whole_position_, count, data);
    whole_position_ += count;
    return count;
  }
  may_read_whole_ = false;  // read as it goes from here on
  return ReadFully(
      fd_, data, size, shown_,
      [this](std::uint8_t* at, std::size_t count, std::size_t) { return read(fd_, at, count); });
}

std::size_t FileSource::ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) {
  if (whole_) {
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(offset, whole_size_));
    const std::size_t count = std::min(size, whole_size_ - from);
    std::copy_n(whole_.get() + from, count, data);
    return count;
  }
  return ReadFully(fd_, data, size, shown_,
                   [this, offset](std::uint8_t* at, std::size_t count, std::size_t done) {
                     return pread(fd_, at, count, static_cast<off_t>(start_ + offset + done));
                   });
}

}  // namespace tolvane
