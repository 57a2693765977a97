#include "io/temporary_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "io/file_identity.h"
#include "io/proc_fd_path.h"
#include "io/temporary_name.h"
#include "io/test_hooks.h"

namespace tolvane {
namespace {

constexpr int kNameTries = 100;
constexpr char kPrefix[] = ".tolvane-";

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
  std::snprintf(name, sizeof name, "%s%016llx", kPrefix, static_cast<unsigned long long>(value));
  return name;
}

// Whether unnamed files can be named here: through /proc. Asked once.
bool ProcNamesDescriptors(int fd) {
  static const bool works = [fd] {
    struct stat info {
    }, through_proc{};
    return fstat(fd, &info) == 0 && stat(ProcFdPath(fd).c_str(), &through_proc) == 0 &&
           FileIdentity::Of(info) == FileIdentity::Of(through_proc);
  }();
  return works;
}

// Gives the open file `fd` the name `name` in `folder`, never over another
// file. The descriptor itself is asked first, which needs no walk through
// /proc; kernels that let only privileged callers link a descriptor so
// answer ENOENT, and from then on the file is linked through its name in
// /proc.
bool LinkOpenFile(int fd, int folder, const char* name) {
  static std::atomic<bool> descriptor_refused{false};
  if (!descriptor_refused.load(std::memory_order_relaxed)) {
    if (linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0) {
      return true;
    }
    if (errno != ENOENT) {
      return false;
    }
    descriptor_refused.store(true, std::memory_order_relaxed);
  }
  return linkat(AT_FDCWD, ProcFdPath(fd).c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0;
}

// The answers of a folder whose disk makes no unnamed files.
bool MakesNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

}  // namespace

bool IsTemporaryName(std::string_view name) {
  const std::size_t prefix = sizeof kPrefix - 1;
  return name.size() == prefix + 16 && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789abcdef", prefix) == std::string_view::npos;
}

TemporaryFile::TemporaryFile(int folder, UniqueFd fd, std::unique_ptr<TemporaryName> name)
    : folder_(folder), fd_(std::move(fd)), name_(std::move(name)) {}

std::unique_ptr<TemporaryFile> TemporaryFile::Create(int folder, mode_t mode) {
  // The umask has its say, as for any newly created file.
  UniqueFd fd(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.Valid() && ProcNamesDescriptors(fd.Get())) {
    return std::unique_ptr<TemporaryFile>(new TemporaryFile(folder, std::move(fd), nullptr));
  }
  if (!fd.Valid() && !MakesNoUnnamedFiles(errno)) {
    return nullptr;  // the folder takes no new file
  }
  fd.Reset();
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    auto name = std::make_unique<TemporaryName>(folder, RandomName());
    fd.Reset(
        openat(folder, name->Name(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.Valid()) {
      name->Arm();
      // Alive while locked; the lock goes with the open file, which Close
      // keeps open on a second descriptor until the file is named or removed.
      while (flock(fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
      }
      return std::unique_ptr<TemporaryFile>(
          new TemporaryFile(folder, std::move(fd), std::move(name)));
    }
    if (errno != EEXIST) {
      return nullptr;
    }
  }
  errno = EEXIST;
  return nullptr;
}

bool TemporaryFile::Close() {
  if (!fd_.Valid()) {
    return true;
  }
  if (!named_) {
    // The file outlives the written descriptor until it is named (with a
    // named temporary's lock): a second one shares the open file, so
    // closing this one still reports what it must.
    lock_.Reset(fcntl(fd_.Get(), F_DUPFD_CLOEXEC, 0));
    if (!lock_.Valid()) {
      return false;
    }
  }
  return fd_.Close();
}

TemporaryFile::~TemporaryFile() {
  if (name_ && !named_) {
    name_->Disarm();
    unlinkat(folder_, name_->Name(), 0);
  }
}

bool TemporaryFile::Name(const std::string& name, bool replace) {
  if (name_) {
    name_->Disarm();
    const char* temporary = name_->Name();
    bool done = false;
    if (replace) {
      PauseAt("before-rename");
      done = renameat(folder_, temporary, folder_, name.c_str()) == 0;
    } else {
      done = renameat2(folder_, temporary, folder_, name.c_str(), RENAME_NOREPLACE) == 0;
      if (!done && (errno == EINVAL || errno == ENOSYS)) {
        // A file system that cannot rename without replacing: the name is
        // checked first, which leaves a moment in which another process
        // could take it.
        struct stat info {};
        if (fstatat(folder_, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
          errno = EEXIST;
        } else if (errno == ENOENT) {
          done = renameat(folder_, temporary, folder_, name.c_str()) == 0;
        }
      }
    }
    if (!done) {
      const int reason = errno;
      name_->Arm();  // still ours to remove
      errno = reason;
      return false;
    }
    named_ = true;
    name_.reset();
    lock_.Reset();  // named: no longer a temporary to tell from a stale one
    return true;
  }
  const int fd = fd_.Valid() ? fd_.Get() : lock_.Get();
  if (!replace) {
    // Named at once, where the name is free.
    named_ = LinkOpenFile(fd, folder_, name.c_str());
    return named_;
  }
  // A name only for the rename; meanwhile a signal handler on another
  // thread waits, and on this one waits until the rename is done. A kill
  // in between leaves the name, which carries the lock of a living writer
  // until then, as a named temporary does (stale_temporaries.h).
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      return false;
    }
  }
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const TemporaryName temporary(folder_, RandomName());
    if (!LinkOpenFile(fd, folder_, temporary.Name())) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    PauseAt("before-rename");
    if (renameat(folder_, temporary.Name(), folder_, name.c_str()) != 0) {
      const int reason = errno;
      unlinkat(folder_, temporary.Name(), 0);
      errno = reason;
      return false;
    }
    named_ = true;
    lock_.Reset();  // the written descriptor was closed: nothing more to report
    return true;
  }
  errno = EEXIST;
  return false;
}

}  // namespace tolvane
