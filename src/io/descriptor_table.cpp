#include "io/descriptor_table.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace tolvane {
namespace {

// ThreadSanitizer knows one descriptor table a process: it would take each
// job's use of a number that another job's table also holds for a race.
// Under it the jobs go every way they go with tables of their own but keep
// the shared one (an import is then a copy within it).
#if defined(__SANITIZE_THREAD__)
constexpr bool kUnshare = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kUnshare = false;
#else
constexpr bool kUnshare = true;
#endif
#else
constexpr bool kUnshare = true;
#endif

// The process's first thread, whose table is the shared one, as a pidfd.
int process_pidfd = -1;
std::once_flag process_pidfd_once;
thread_local pid_t own_table_owner = 0;

}  // namespace

bool PrepareDescriptorImport() noexcept {
  std::call_once(process_pidfd_once, [] {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
    if (fd < 0) {
      return;
    }
    // One import proves it works here: a container's filter may refuse it.
    const int copy = static_cast<int>(syscall(SYS_pidfd_getfd, fd, fd, 0));
    if (copy < 0) {
      close(fd);
      return;
    }
    close(copy);
    process_pidfd = fd;  // both calls give descriptors closed on exec
  });
  return process_pidfd >= 0;
}

bool TakeOwnDescriptorTable() noexcept {
  if (own_table_owner != 0) {
    return true;
  }
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  if (process_pidfd < 0 || self == getpid() || (kUnshare && unshare(CLONE_FILES) != 0)) {
    return false;
  }
  own_table_owner = self;
  return true;
}

pid_t OwnDescriptorTableOwner() noexcept {
  return own_table_owner;
}

int ImportSharedDescriptor(int shared_fd) noexcept {
  if (own_table_owner == 0 || !kUnshare) {
    // The shared table is this thread's own: a copy within it.
    return fcntl(shared_fd, F_DUPFD_CLOEXEC, 0);
  }
  return static_cast<int>(syscall(SYS_pidfd_getfd, process_pidfd, shared_fd, 0));
}

}  // namespace tolvane
