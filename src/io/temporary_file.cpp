#include "io/temporary_file.h"

#include <dirent.h>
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
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "io/file_identity.h"
#include "io/proc_fd_path.h"
#include "io/read_head.h"
#include "io/temporary_content.h"
#include "io/temporary_name.h"

namespace tolvane {
namespace {

constexpr int kNameTries = 100;
constexpr char kPrefix[] = ".tolvane-";

// When this process began, near enough: a temporary older than that (with a
// margin for the coarse clocks of file systems) was made by another process.
const time_t kStart = time(nullptr);
constexpr time_t kMarginSeconds = 2;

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

// Exactly the names RandomName gives: the prefix and 16 hexadecimal digits.
bool IsTemporaryName(const std::string& name) {
  const std::size_t prefix = sizeof kPrefix - 1;
  return name.size() == prefix + 16 && name.starts_with(kPrefix) &&
         name.find_first_not_of("0123456789abcdef", prefix) == std::string::npos;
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

// The answers of a folder whose disk makes no unnamed files.
bool MakesNoUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Whether the open file holds what one of our temporaries may hold; a user's
// file that merely has such a name stays.
bool HoldsWhatATemporaryMay(int fd, const struct stat& info) {
  std::uint8_t head[kTemporaryHeadLength];
  const std::size_t got = ReadHead(fd, head, sizeof head);
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (got < std::min<std::uint64_t>(size, sizeof head)) {
    return false;  // unreadable, or changed while read
  }
  return MayBeOurTemporary(std::span<const std::uint8_t>(head, got), size);
}

// Each folder once per process.
void RemoveStaleTemporariesOnce(int folder) {
  struct stat info {};
  if (fstatat(folder, ".", &info, 0) != 0) {  // also for AT_FDCWD
    return;
  }
  static std::mutex mutex;
  static std::set<FileIdentity> done;
  {
    const std::lock_guard lock(mutex);
    if (!done.insert(FileIdentity::Of(info)).second) {
      return;
    }
  }
  RemoveStaleTemporaries(folder);
}

}  // namespace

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
  RemoveStaleTemporariesOnce(folder);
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
  if (name_ && !named_) {
    // The lock outlives the written descriptor: a second one shares the
    // open file, so closing this one still reports what it must.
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
  const ProcFdPath proc(fd_.Get());
  if (!replace) {
    // Named at once, where the name is free.
    return linkat(AT_FDCWD, proc.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
  }
  // A name only for the rename; meanwhile a signal handler on another
  // thread waits, and on this one waits until the rename is done.
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    const TemporaryName temporary(folder_, RandomName());
    if (linkat(AT_FDCWD, proc.c_str(), folder_, temporary.Name(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    if (renameat(folder_, temporary.Name(), folder_, name.c_str()) != 0) {
      const int reason = errno;
      unlinkat(folder_, temporary.Name(), 0);
      errno = reason;
      return false;
    }
    return true;
  }
  errno = EEXIST;
  return false;
}

std::optional<bool> TemporariesAreNamedIn(int folder) {
  const UniqueFd probe(openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (probe.Valid()) {
    return !ProcNamesDescriptors(probe.Get());
  }
  if (MakesNoUnnamedFiles(errno)) {
    return true;
  }
  return std::nullopt;
}

void RemoveStaleTemporaries(int folder) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* entries = listing >= 0 ? fdopendir(listing) : nullptr;
  if (entries == nullptr) {
    if (listing >= 0) {
      close(listing);
    }
    return;
  }
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (!IsTemporaryName(name)) {
      continue;
    }
    UniqueFd file(openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {
    }, again{};
    if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_mtime >= kStart - kMarginSeconds || flock(file.Get(), LOCK_EX | LOCK_NB) != 0 ||
        !HoldsWhatATemporaryMay(file.Get(), info)) {
      continue;
    }
    // Still the file that was found unlocked under that name.
    if (fstatat(folder, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::Of(again) == FileIdentity::Of(info)) {
      unlinkat(folder, name.c_str(), 0);
    }
  }
  closedir(entries);
}

}  // namespace tolvane
