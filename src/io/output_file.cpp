#include "io/output_file.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <poll.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "base/error.h"
#include "io/temporary_name.h"

namespace tolvane {
namespace {

constexpr int kNameTries = 100;
constexpr std::size_t kZeroBlock = std::size_t{64} << 10;
const std::uint8_t kZeros[kZeroBlock] = {};

[[noreturn]] void WriteFailed() {
  throw Error("Stream write error");
}

// A short name that no other file in the folder is likely to have.
std::string RandomName() {
  std::uint64_t value = 0;
  if (getrandom(&value, sizeof value, 0) != static_cast<ssize_t>(sizeof value)) {
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    value = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
            (static_cast<std::uint64_t>(gettid()) << 40) ^ counter.fetch_add(1);
  }
  char name[TemporaryName::kMaxLength + 1];
  std::snprintf(name, sizeof name, ".tolvane-%016llx", static_cast<unsigned long long>(value));
  return name;
}

std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// The descriptor of this process that a name such as /dev/stdout stands
// for, or -1: the name must reach the very file that the descriptor has open.
int NamedDescriptor(const std::string& path) {
  int descriptor = -1;
  if (path == "/dev/stdin") {
    descriptor = 0;
  } else if (path == "/dev/stdout") {
    descriptor = 1;
  } else if (path == "/dev/stderr") {
    descriptor = 2;
  } else {
    for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::string number = path.substr(std::min(prefix.size(), path.size()));
      if (path.starts_with(prefix) && !number.empty() && number.size() <= 9 &&
          std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        descriptor = std::stoi(number);
      }
    }
  }
  struct stat named {
  }, open_one{};
  if (descriptor < 0 || stat(path.c_str(), &named) != 0 || fstat(descriptor, &open_one) != 0 ||
      named.st_dev != open_one.st_dev || named.st_ino != open_one.st_ino) {
    return -1;
  }
  return descriptor;
}

// "a/b/name" -> {"a/b", "name"}; "name" -> {".", "name"}; "/name" -> {"/", "name"}.
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return {".", path};
  }
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

int OpenFolder(const std::string& folder) {
  return open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is the file itself, not a link to it.
bool IsAt(int folder, const std::string& name, const struct stat& file) {
  struct stat info {};
  return folder >= 0 && !name.empty() &&
         fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(info, file);
}

// The mount that a file or folder lies on, where the system tells it.
std::optional<std::uint64_t> MountOf(int fd) {
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 || !(info.stx_mask & STATX_MNT_ID)) {
    return std::nullopt;
  }
  return info.stx_mnt_id;
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
  if (const int named = NamedDescriptor(path); named >= 0) {
    AdoptDescriptor(named);
    return;
  }
  // O_PATH finds the file, through its links, without opening it: a FIFO or
  // a device is not disturbed, a file not yet opened for writing.
  target_.Reset(open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!target_.Valid()) {
    if (errno != ENOENT) {
      CannotCreate();
    }
    // A new file. Its name must be free: a link that leads nowhere is not
    // written through.
    auto [folder, name] = SplitPath(path);
    folder_.Reset(OpenFolder(folder));
    struct stat info {};
    if (!folder_.Valid() || name.empty() || name == "." || name == ".." ||
        fstatat(folder_.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
      CannotCreate();
    }
    name_ = std::move(name);
    way_ = Way::kRename;
    seekable_ = true;
    return;
  }

  struct stat info {};
  if (fstat(target_.Get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    CannotCreate();
  }
  exists_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  mode_ = info.st_mode;
  owner_ = info.st_uid;
  group_ = info.st_gid;
  old_size_ = info.st_size;

  if (!S_ISREG(info.st_mode)) {
    // Opened without waiting: a FIFO with no reader fails here at once.
    // The very file that was found, or (without /proc) the same one again.
    constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fd_.Reset(open(ProcPath(target_.Get()).c_str(), kFlags));
    if (!fd_.Valid() && errno == ENOENT) {
      fd_.Reset(open(path.c_str(), kFlags));
    }
    struct stat opened {};
    if (!fd_.Valid() || fstat(fd_.Get(), &opened) != 0 || !SameFile(opened, info) ||
        fcntl(fd_.Get(), F_SETFL, fcntl(fd_.Get(), F_GETFL) & ~O_NONBLOCK) != 0) {
      CannotCreate();
    }
    way_ = Way::kStream;
    return;
  }

  // Renaming over a file would bypass its write protection; honour it.
  if (faccessat(target_.Get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0 &&
      ((errno != EINVAL && errno != ENOSYS) ||
       faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)) {
    CannotCreate();
  }
  seekable_ = true;
  FindFolder();
  const bool renamable =
      folder_.Valid() && info.st_nlink == 1 && MountOf(folder_.Get()) == MountOf(target_.Get());
  way_ = renamable ? Way::kRename : Way::kInPlace;
}

OutputFile::OutputFile(StandardOutput) : path_("-") {
  AdoptDescriptor(STDOUT_FILENO);
}

OutputFile::~OutputFile() {
  if (way_ == Way::kRename) {
    DropTemporary();
  }
}

void OutputFile::AdoptDescriptor(int descriptor) {
  // A copy that shares the stream's position and flags.
  fd_.Reset(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  struct stat info {};
  const int flags = fd_.Valid() ? fcntl(fd_.Get(), F_GETFL) : -1;
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd_.Get(), &info) != 0) {
    CannotCreate();
  }
  way_ = Way::kStream;
  exists_ = true;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  mode_ = info.st_mode;
  // A regular file may be written at positions counted from where it stands,
  // unless it appends, where every write goes to its end.
  if (S_ISREG(info.st_mode) && !(flags & O_APPEND)) {
    start_ = lseek(fd_.Get(), 0, SEEK_CUR);
    seekable_ = start_ >= 0;
    start_ = std::max<off_t>(start_, 0);
  }
}

// The folder in which the existing target can be renamed over: the folder
// of the name as given when that name is the file itself, else the folder
// in which the kernel found the file (through a link).
void OutputFile::FindFolder() {
  struct stat file {};
  fstat(target_.Get(), &file);
  auto [folder, name] = SplitPath(path_);
  folder_.Reset(OpenFolder(folder));
  if (IsAt(folder_.Get(), name, file)) {
    name_ = std::move(name);
    return;
  }
  folder_.Reset();
  char real[PATH_MAX + 1];
  const ssize_t length = readlink(ProcPath(target_.Get()).c_str(), real, sizeof real);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real || real[0] != '/') {
    return;
  }
  auto [real_folder, real_name] = SplitPath(std::string(real, static_cast<std::size_t>(length)));
  UniqueFd opened(OpenFolder(real_folder));
  if (IsAt(opened.Get(), real_name, file)) {
    folder_ = std::move(opened);
    name_ = std::move(real_name);
  }
}

bool OutputFile::Overwrites(dev_t device, ino_t inode) const {
  return exists_ && device == device_ && inode == inode_ && !S_ISCHR(mode_) && !S_ISSOCK(mode_);
}

void OutputFile::Open(std::uint64_t length) {
  length_ = length;
  if (way_ == Way::kRename) {
    OpenTemporary();
  } else if (way_ == Way::kInPlace) {
    OpenInPlace();
  }
}

// A shared lock on the folder while the new file is made in it: a run that
// removes the folders it made and left empty (folder_cleanup.h) leaves this
// one alone, where the unnamed file would not make it look used.
void OutputFile::HoldFolder() {
  folder_hold_.Reset(openat(folder_.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (folder_hold_.Valid() && flock(folder_hold_.Get(), LOCK_SH) != 0 && errno == EINTR) {
  }
}

void OutputFile::OpenTemporary() {
  HoldFolder();
  if (!OpenUnnamedTemporary()) {
    OpenNamedTemporary();
  }
  if (fd_.Valid() && (!exists_ || KeepsOwnerAndMode())) {
    zeros_are_holes_ = true;
    // Sized in full at once: writes into the file need not grow it each time.
    if (ftruncate(fd_.Get(), static_cast<off_t>(length_)) != 0) {
      WriteFailed();
    }
    return;
  }
  DropTemporary();
  if (!exists_) {
    CannotCreate();
  }
  // The folder takes no new file, or the new file could not be the old
  // one's owner's: the old file is written where it is.
  way_ = Way::kInPlace;
  OpenInPlace();
}

// Returns false where the file system has no unnamed temporary files.
bool OutputFile::OpenUnnamedTemporary() {
  // Mode 0666 lets the umask decide, as for any newly created file.
  fd_.Reset(openat(folder_.Get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (!fd_.Valid()) {
    return !(errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
  }
  // It gets its name through /proc; without /proc it takes a name now.
  struct stat info {
  }, through_proc{};
  if (fstat(fd_.Get(), &info) == 0 && stat(ProcPath(fd_.Get()).c_str(), &through_proc) == 0 &&
      SameFile(info, through_proc)) {
    unnamed_ = true;
    return true;
  }
  fd_.Reset();
  return false;
}

void OutputFile::OpenNamedTemporary() {
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    auto name = std::make_unique<TemporaryName>(folder_.Get(), RandomName());
    fd_.Reset(openat(folder_.Get(), name->Name(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd_.Valid()) {
      name->Arm();
      temporary_name_ = std::move(name);
      return;
    }
    if (errno != EEXIST) {
      return;
    }
  }
}

// The replacement takes over the old file's owner, group and permission
// bits; false when they cannot be kept.
bool OutputFile::KeepsOwnerAndMode() {
  struct stat info {};
  if (fstat(fd_.Get(), &info) != 0) {
    return false;
  }
  if ((info.st_uid != owner_ || info.st_gid != group_) && fchown(fd_.Get(), owner_, group_) != 0) {
    return false;
  }
  // After fchown, which may clear the set-id bits.
  return fchmod(fd_.Get(), mode_ & 07777) == 0;
}

void OutputFile::DropTemporary() {
  fd_.Reset();
  if (temporary_name_) {
    temporary_name_->Disarm();
    unlinkat(folder_.Get(), temporary_name_->Name(), 0);
    temporary_name_.reset();
  }
  unnamed_ = false;
}

void OutputFile::OpenInPlace() {
  // The very file that was found, opened again for writing.
  fd_.Reset(open(ProcPath(target_.Get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (!fd_.Valid() && folder_.Valid()) {
    fd_.Reset(openat(folder_.Get(), name_.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  }
  struct stat info {};
  if (!fd_.Valid() || fstat(fd_.Get(), &info) != 0 || info.st_dev != device_ ||
      info.st_ino != inode_) {
    CannotCreate();
  }
  seekable_ = true;
  zeros_are_holes_ = false;
  ReserveInPlace();
}

void OutputFile::ReserveInPlace() {
  // The file-size limit would stop the write halfway, and a full disk too:
  // both are found before the first old byte is overwritten.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length_ > limit.rlim_cur) {
    WriteFailed();
  }
  if (length_ == 0 ||
      fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length_)) == 0) {
    return;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
    WriteFailed();
  }
  // A file system without fallocate: the new end is reserved by growing the
  // file, which goes back to its old size if that fails.
  if (length_ > static_cast<std::uint64_t>(old_size_)) {
    const int failed =
        posix_fallocate(fd_.Get(), old_size_, static_cast<off_t>(length_) - old_size_);
    if (failed != 0) {
      [[maybe_unused]] const int ignored = ftruncate(fd_.Get(), old_size_);
      if (failed == ENOSPC || failed == EDQUOT || failed == EFBIG) {
        WriteFailed();
      }
    }
  }
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  Put(data, size, position_, false);
  position_ += size;
}

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  Put(data, size, offset, true);
}

void OutputFile::WriteZeros(std::uint64_t size) {
  PutZeros(size, position_, false);
  position_ += size;
}

void OutputFile::WriteZerosAt(std::uint64_t offset, std::uint64_t size) {
  PutZeros(size, offset, true);
}

void OutputFile::Put(const std::uint8_t* data, std::size_t size, std::uint64_t offset,
                     bool positioned) {
  while (size > 0) {
    const ssize_t written = positioned
                                ? pwrite(fd_.Get(), data, size, start_ + static_cast<off_t>(offset))
                                : write(fd_.Get(), data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0 && errno == EAGAIN) {
      // A stream handed over set not to wait; wait here all the same.
      pollfd ready{fd_.Get(), POLLOUT, 0};
      poll(&ready, 1, -1);
      continue;
    }
    if (written <= 0) {
      WriteFailed();
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  end_ = std::max(end_, offset);
}

void OutputFile::PutZeros(std::uint64_t size, std::uint64_t offset, bool positioned) {
  if (zeros_are_holes_) {
    // A fresh file reads as 0 wherever nothing was written; Commit gives it
    // its full length.
    if (!positioned && lseek(fd_.Get(), static_cast<off_t>(size), SEEK_CUR) < 0) {
      WriteFailed();
    }
    return;
  }
  while (size > 0) {
    const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(size, kZeroBlock));
    Put(kZeros, part, offset, positioned);
    offset += part;
    size -= part;
  }
}

void OutputFile::Commit() {
  if (way_ == Way::kStream) {
    // The stream goes on after the file, for whoever writes to it next.
    if (seekable_ && lseek(fd_.Get(), start_ + static_cast<off_t>(length_), SEEK_SET) < 0) {
      WriteFailed();
    }
  } else {
    if (ftruncate(fd_.Get(), static_cast<off_t>(length_)) != 0) {
      WriteFailed();
    }
    // Overwriting or replacing a file people already have is worth a flush
    // to the disk first, so that a crash cannot leave an empty file where
    // the old one was.
    if (exists_ && fsync(fd_.Get()) != 0) {
      WriteFailed();
    }
  }
  if (way_ == Way::kRename) {
    PutTemporaryInPlace();
    return;
  }
  if (!fd_.Close()) {
    WriteFailed();
  }
}

void OutputFile::PutTemporaryInPlace() {
  if (!unnamed_) {
    // Closed first: some file systems report a failed write only here.
    if (!fd_.Close()) {
      WriteFailed();
    }
    temporary_name_->Disarm();
    const char* temporary = temporary_name_->Name();
    const int folder = folder_.Get();
    const bool renamed =
        exists_ ? renameat(folder, temporary, folder, name_.c_str()) == 0
                : renameat2(folder, temporary, folder, name_.c_str(), RENAME_NOREPLACE) == 0 ||
                      (errno == EINVAL && renameat(folder, temporary, folder, name_.c_str()) == 0);
    if (!renamed) {
      CannotCreate();  // the destructor removes the temporary file
    }
    temporary_name_.reset();
    return;
  }
  const std::string proc = ProcPath(fd_.Get());
  const int folder = folder_.Get();
  if (!exists_) {
    // Named at once; a file that someone made meanwhile stays.
    if (linkat(AT_FDCWD, proc.c_str(), folder, name_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      CannotCreate();
    }
  } else {
    // A name only for the rename; meanwhile a signal handler on another
    // thread waits, and on this one waits until the rename is done.
    bool replaced = false;
    for (int attempt = 0; attempt < kNameTries && !replaced; ++attempt) {
      const TemporaryName name(folder, RandomName());
      if (linkat(AT_FDCWD, proc.c_str(), folder, name.Name(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST) {
          continue;
        }
        CannotCreate();
      }
      if (renameat(folder, name.Name(), folder, name_.c_str()) != 0) {
        unlinkat(folder, name.Name(), 0);
        CannotCreate();
      }
      replaced = true;
    }
    if (!replaced) {
      CannotCreate();
    }
  }
  unnamed_ = false;
  if (!fd_.Close()) {
    WriteFailed();
  }
}

void OutputFile::CannotCreate() const {
  throw Error("Cannot create file " + path_);
}

}  // namespace tolvane
