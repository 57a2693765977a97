#include "syscall_filters.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace tolvane::test {
namespace {

// Installs a call filter: `program` runs on each call of this machine's
// kind (others are let through), after the call's number is loaded.
void FilterCalls(std::vector<sock_filter> program) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  throw std::runtime_error("no call filter for this machine");
#endif
  std::vector<sock_filter> whole = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  whole.insert(whole.end(), program.begin(), program.end());
  const sock_fprog filter{static_cast<unsigned short>(whole.size()), whole.data()};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    throw std::runtime_error("cannot filter system calls");
  }
}

// Makes every call numbered `call` fail with `error`, whatever its arguments.
void FailCall(std::uint32_t call, std::uint32_t error) {
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

// Answers `call` with `action` where the low word of its argument `arg`
// passes `test` (BPF_JEQ, BPF_JGE or BPF_JSET) against `value`.
void FilterCallByArgument(std::uint32_t call, std::uint32_t arg, std::uint16_t test,
                          std::uint32_t value, std::uint32_t action) {
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, call, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
               static_cast<std::uint32_t>(offsetof(seccomp_data, args) + 8 * arg)),
      BPF_JUMP(static_cast<std::uint16_t>(BPF_JMP | test | BPF_K), value, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, action),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

}  // namespace

void RefuseUnnamedTemporaries() {
  // openat(dirfd, path, flags, mode) with __O_TMPFILE in its flags fails
  // with EOPNOTSUPP, as on a file system without unnamed temporaries.
  constexpr std::uint32_t kUnnamed = 020000000;  // __O_TMPFILE
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kUnnamed),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamed, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

void RefuseChangingFileSizes() {
  FailCall(__NR_ftruncate, EPERM);  // as on FUSE disks that take no size change
}

void FailChangingFileSizes() {
  FailCall(__NR_ftruncate, EIO);
}

void KillAtChangingAFileSize() {
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

void FailClosesFrom(int lowest) {
  FilterCallByArgument(__NR_close, 0, BPF_JGE, static_cast<std::uint32_t>(lowest),
                       SECCOMP_RET_ERRNO | EIO);
}

void FailDataFlushes() {
  FailCall(__NR_fdatasync, EIO);
}

void FailOpeningFoldersToRead() {
  constexpr auto kFlags = static_cast<std::uint32_t>(O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  FilterCallByArgument(__NR_openat, 2, BPF_JEQ, kFlags, SECCOMP_RET_ERRNO | EMFILE);
}

void KillAtChangingAFileSizeTo(std::uint64_t length) {
  FilterCallByArgument(__NR_ftruncate, 1, BPF_JEQ, static_cast<std::uint32_t>(length),
                       SECCOMP_RET_KILL_PROCESS);
}

void FailFlushes() {
  FailCall(__NR_fsync, EIO);  // as on a disk that has gone bad
}

void RefuseSettingAttributes() {
  FailCall(__NR_fsetxattr, EPERM);  // as for an attribute the user may not set
}

void FailLookupsInFolders() {
  constexpr auto kWorkingFolder = static_cast<std::uint32_t>(AT_FDCWD);
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      // The low words of the folder and of the flags.
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kWorkingFolder, 2, 0),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[3])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
  });
}

void FailFolderReads() {
  FailCall(__NR_getdents64, EIO);
}

void RefuseStartingThreads() {
  FailCall(__NR_clone3, EAGAIN);
  FilterCallByArgument(__NR_clone, 0, BPF_JSET, CLONE_THREAD, SECCOMP_RET_ERRNO | EAGAIN);
}

void RefuseImportingDescriptors() {
  FailCall(__NR_pidfd_getfd, EPERM);
}

void RefuseUnsharing() {
  FailCall(__NR_unshare, EPERM);
}

}  // namespace tolvane::test
