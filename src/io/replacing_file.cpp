#include "io/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <random>
#include <vector>

#include "base/error.h"

namespace tolvane {
namespace {

constexpr int kMaxLinkHops = 40;
constexpr int kMaxNameTries = 100;
// Keeps the temporary name within NAME_MAX however long the target's name is.
constexpr std::size_t kMaxNameStem = 200;

std::string DirName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows symbolic links so that the file they name is replaced, not the link.
std::string ResolveLinks(std::string path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      break;
    }
    std::vector<char> link(PATH_MAX);
    const ssize_t length = readlink(path.c_str(), link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size()) {
      break;
    }
    const std::string to(link.data(), static_cast<std::size_t>(length));
    path = to.front() == '/' ? to : DirName(path) + "/" + to;
  }
  return path;
}

std::string RandomSuffix() {
  static std::mt19937 generator{std::random_device{}()};
  char text[16];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(generator()));
  return text;
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path) : path_(path), target_(ResolveLinks(path)) {
  struct stat info {};
  if (stat(target_.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      OpenDirect();
      return;
    }
    // Renaming over a file would bypass its write protection; honour it.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      throw Error("Cannot create file " + path_);
    }
    OpenTemporary(true, info.st_mode & 07777, info.st_uid, info.st_gid);
  } else if (errno == ENOENT) {
    OpenTemporary(false, 0, 0, 0);
  } else {
    throw Error("Cannot create file " + path_);
  }
}

ReplacingFile::~ReplacingFile() {
  Discard();
}

void ReplacingFile::OpenDirect() {
  fd_ = open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd_ < 0) {
    throw Error("Cannot create file " + path_);
  }
}

void ReplacingFile::OpenTemporary(bool target_exists, unsigned mode, unsigned owner,
                                  unsigned group) {
  const std::string stem =
      DirName(target_) + "/." + BaseName(target_).substr(0, kMaxNameStem) + ".";
  for (int attempt = 0; attempt < kMaxNameTries && fd_ < 0; ++attempt) {
    const std::string name = stem + RandomSuffix() + ".tmp";
    // Mode 0666 lets the umask decide, as for any newly created file.
    fd_ = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      temporary_ = name;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (fd_ < 0) {
    throw Error("Cannot create file " + path_);
  }
  if (target_exists) {
    replaces_existing_ = true;
    // Best effort: the new file takes the place of the old one, so it takes
    // over its owner (possible only for root) and its permission bits.
    if (geteuid() == 0) {
      [[maybe_unused]] const int ignored = fchown(fd_, owner, group);
    }
    fchmod(fd_, mode);
  }
}

void ReplacingFile::Resize(std::uint64_t size) {
  if (ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    WriteFailed();
  }
}

void ReplacingFile::Write(const std::uint8_t* data, std::size_t size) {
  Put(data, size, std::nullopt);
}

void ReplacingFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  Put(data, size, offset);
}

void ReplacingFile::Put(const std::uint8_t* data, std::size_t size,
                        std::optional<std::uint64_t> offset) {
  while (size > 0) {
    const ssize_t written =
        offset ? pwrite(fd_, data, size, static_cast<off_t>(*offset)) : write(fd_, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      WriteFailed();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    if (offset) {
      *offset += static_cast<std::uint64_t>(written);
    }
  }
}

void ReplacingFile::WriteFailed() {
  throw Error("Stream write error");
}

void ReplacingFile::Commit() {
  // Replacing a file people already have is worth a flush to the disk first,
  // so that a crash cannot leave an empty file where the old one was.
  if (replaces_existing_ && fsync(fd_) != 0) {
    WriteFailed();
  }
  const int fd = fd_;
  fd_ = -1;
  if (close(fd) != 0) {
    WriteFailed();
  }
  if (!temporary_.empty()) {
    if (rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw Error("Cannot create file " + path_);
    }
    temporary_.clear();
  }
}

void ReplacingFile::Discard() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace tolvane
