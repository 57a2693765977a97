#include "io/output_target.h"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.h"
#include "io/file_identity.h"
#include "io/proc_fd_path.h"
#include "io/split_path.h"
#include "io/test_hooks.h"

namespace tolvane {
namespace {

[[noreturn]] void CannotCreate(const std::string& shown, int reason) {
  throw Error(ErrorKind::kCannotCreate, shown, reason);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return FileIdentity::Of(a) == FileIdentity::Of(b);
}

// The descriptor of this process that a name such as /dev/stdout stands
// for, or -1: the name must reach the very file that the descriptor has open.
int NamedDescriptor(const std::string& path) {
  if (!path.starts_with("/dev/") && !path.starts_with("/proc/")) {
    return -1;
  }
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
      !SameFile(named, open_one)) {
    return -1;
  }
  return descriptor;
}

// The mount that the name `name` in `folder` (or, for "", the folder
// itself) lies on, where the system tells it.
std::optional<std::uint64_t> MountOf(int folder, const char* name) {
  struct statx info {};
  const int flags = AT_SYMLINK_NOFOLLOW | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (statx(folder, name, flags, STATX_MNT_ID, &info) != 0 || !(info.stx_mask & STATX_MNT_ID)) {
    return std::nullopt;
  }
  return info.stx_mnt_id;
}

// fstatat without following a last link, which also tells the mount the
// name lies on, where the system tells it; false with errno set.
bool LookAt(int folder, const std::string& name, struct stat& info,
            std::optional<std::uint64_t>& mount) {
  struct statx found {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_MNT_ID, &found) !=
      0) {
    mount.reset();
    return errno == ENOSYS && fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  }
  info = {};
  info.st_dev = makedev(found.stx_dev_major, found.stx_dev_minor);
  info.st_ino = found.stx_ino;
  info.st_mode = found.stx_mode;
  info.st_nlink = found.stx_nlink;
  info.st_uid = found.stx_uid;
  info.st_gid = found.stx_gid;
  info.st_size = static_cast<off_t>(found.stx_size);
  info.st_mtim = {found.stx_mtime.tv_sec, found.stx_mtime.tv_nsec};
  mount = found.stx_mask & STATX_MNT_ID ? std::optional(found.stx_mnt_id) : std::nullopt;
  return true;
}

// Opens a stream target for writing, without waiting: a FIFO with no reader
// fails at once. `open_it` opens it; the result must be the file found.
template <typename OpenIt>
void OpenStream(OutputTarget& target, const struct stat& found, const std::string& shown,
                OpenIt open_it) {
  constexpr int kFlags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  target.stream.Reset(open_it(kFlags));
  struct stat opened {};
  if (!target.stream.Valid() || fstat(target.stream.Get(), &opened) != 0) {
    CannotCreate(shown, errno);
  }
  const int flags = fcntl(target.stream.Get(), F_GETFL);
  if (!SameFile(opened, found) || flags < 0 ||
      fcntl(target.stream.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    CannotCreate(shown, SameFile(opened, found) ? errno : ESTALE);
  }
  target.way = OutputTarget::Way::kStream;
  target.stream_device = found.st_dev;
  target.stream_inode = found.st_ino;
  target.stream_mode = found.st_mode;
}

// The folder in which a target reached through a link can be renamed over:
// the folder in which the kernel found the file. None: written in place.
void FindRealFolder(OutputTarget& target, const struct stat& file) {
  char real[PATH_MAX + 1];
  const ssize_t length = readlink(ProcFdPath(target.through_link.Get()).c_str(), real, sizeof real);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof real || real[0] != '/') {
    return;
  }
  auto [real_folder, real_name] = SplitPath(std::string(real, static_cast<std::size_t>(length)));
  UniqueFd opened(open(real_folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat info {};
  if (opened.Valid() && fstatat(opened.Get(), real_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      SameFile(info, file)) {
    target.owned_folder = std::move(opened);
    target.folder = target.owned_folder.Get();
    target.name = std::move(real_name);
  } else {
    target.folder = -1;
  }
}

// An existing regular file: refused unless the effective user may write it,
// since renaming over it would bypass its write protection; then the way.
void ChooseWayForFile(OutputTarget& target, const struct stat& file,
                      std::optional<std::uint64_t> mount, const std::string& shown,
                      bool judge_first) {
  bool writable = false;
  if (!target.through_link.Valid()) {
    writable =
        faccessat(target.folder, target.name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
  } else {
    writable = faccessat(target.through_link.Get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0;
    if (!writable && (errno == EINVAL || errno == ENOSYS)) {
      // A kernel that checks no descriptor: the name again, through the link.
      writable = faccessat(target.folder, target.name.c_str(), W_OK, AT_EACCESS) == 0;
    }
  }
  if (!writable) {
    if (!judge_first) {
      CannotCreate(shown, errno);
    }
    target.refusal = errno;
  }
  target.existing = file;
  if (target.through_link.Valid()) {
    FindRealFolder(target, file);
    mount = target.folder != -1 ? MountOf(target.folder, target.name.c_str()) : std::nullopt;
  }
  // A second hard link, or a name that is a mount point of its own, is kept
  // only by writing the file where it is.
  const bool renamable =
      target.folder != -1 && file.st_nlink == 1 && MountOf(target.folder, "") == mount;
  target.way = renamable ? OutputTarget::Way::kRename : OutputTarget::Way::kInPlace;
}

}  // namespace

OutputTarget StreamTarget(int descriptor, const std::string& shown) {
  OutputTarget target;
  target.way = OutputTarget::Way::kStream;
  // A copy that shares the stream's position and flags.
  target.stream.Reset(fcntl(descriptor, F_DUPFD_CLOEXEC, 0));
  struct stat info {};
  const int flags = target.stream.Valid() ? fcntl(target.stream.Get(), F_GETFL) : -1;
  if (flags < 0 || fstat(target.stream.Get(), &info) != 0) {
    CannotCreate(shown, errno);
  }
  if ((flags & O_ACCMODE) == O_RDONLY) {
    CannotCreate(shown, EBADF);
  }
  target.stream_device = info.st_dev;
  target.stream_inode = info.st_ino;
  target.stream_mode = info.st_mode;
  // A regular file may be written at positions counted from where it stands,
  // unless it appends, where every write goes to its end.
  if (S_ISREG(info.st_mode) && !(flags & O_APPEND)) {
    const off_t start = lseek(target.stream.Get(), 0, SEEK_CUR);
    target.seekable = start >= 0;
    target.stream_start = std::max<off_t>(start, 0);
  }
  return target;
}

OutputTarget FindOutputTarget(int base, const std::string& path, const std::string& shown,
                              bool judge_first) {
  if (path.starts_with('/')) {
    if (const int named = NamedDescriptor(path); named >= 0) {
      return StreamTarget(named, shown);
    }
  }
  if (path.empty() || path.back() == '/') {
    CannotCreate(shown, path.empty() ? ENOENT : EISDIR);
  }
  OutputTarget target;
  auto [folder, name] = SplitPath(path);
  if (name == "." || name == "..") {
    CannotCreate(shown, EISDIR);
  }
  if (path.find('/') == std::string::npos) {
    target.folder = base;  // the caller keeps it open meanwhile
  } else {
    target.owned_folder.Reset(openat(base, folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!target.owned_folder.Valid()) {
      CannotCreate(shown, errno);
    }
    target.folder = target.owned_folder.Get();
  }
  target.name = std::move(name);

  struct stat info {};
  std::optional<std::uint64_t> mount;
  // A regular file seen with no link left was being replaced as it was
  // looked at (another process renamed a file over the name): the name now
  // reaches another file, or none, and is looked at again.
  constexpr int kLooks = 8;
  for (int look = 1;; ++look) {
    if (!LookAt(target.folder, target.name, info, mount)) {
      if (errno != ENOENT) {
        CannotCreate(shown, errno);
      }
      target.way = OutputTarget::Way::kRename;  // a new file
      return target;
    }
    PauseAt("output-looked-at");
    if (S_ISLNK(info.st_mode)) {
      // O_PATH finds the file through the link without opening it: a FIFO
      // or a device is not disturbed. A link that leads nowhere is not
      // written through.
      target.through_link.Reset(openat(target.folder, target.name.c_str(), O_PATH | O_CLOEXEC));
      if (!target.through_link.Valid() || fstat(target.through_link.Get(), &info) != 0) {
        const int reason = errno == ENOENT ? EEXIST : errno;
        if (judge_first && reason == EEXIST) {
          target.through_link.Reset();
          target.refusal = reason;  // taken, by a link that leads nowhere
          return target;
        }
        CannotCreate(shown, reason);
      }
    }
    if (!S_ISREG(info.st_mode) || info.st_nlink != 0 || look == kLooks) {
      break;
    }
    target.through_link.Reset();
  }
  if (S_ISDIR(info.st_mode)) {
    if (judge_first) {
      target.through_link.Reset();
      target.refusal = EISDIR;  // taken, by a folder
      return target;
    }
    CannotCreate(shown, EISDIR);
  }
  if (!S_ISREG(info.st_mode)) {
    // The very file that was found, or (without /proc) the same one again.
    OpenStream(target, info, shown, [&](int flags) {
      if (target.through_link.Valid()) {
        const int fd = open(ProcFdPath(target.through_link.Get()).c_str(), flags);
        if (fd >= 0 || errno != ENOENT) {
          return fd;
        }
        return openat(target.folder, target.name.c_str(), flags);
      }
      return openat(target.folder, target.name.c_str(), flags | O_NOFOLLOW);
    });
    return target;
  }
  ChooseWayForFile(target, info, mount, shown, judge_first);
  return target;
}

}  // namespace tolvane
