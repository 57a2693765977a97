#include "cli/process_setup.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cli/failing_allocations.h"

namespace tolvane {
namespace {

// Below this, blocks come from the heap, not fresh mappings.
constexpr int kMappedFrom = 16 << 20;
// The heap keeps this much free memory before it gives any back.
constexpr int kKeptFree = 64 << 20;

// Under a limit on address space (ulimit -v), threads share this many
// heaps: each heap reserves 64 MiB of it, which many jobs cannot spare.
// Without one, each thread keeps a heap of its own (the library's choice),
// as threads that share one wait for each other at its lock on every
// allocation.
constexpr int kHeapsUnderALimit = 4;
// A thread's stack: the deepest frames hold a 64 KiB buffer. Sanitizers
// need far more, and keep the system's size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kThreadStack = 0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr std::size_t kThreadStack = 0;
#else
constexpr std::size_t kThreadStack = std::size_t{1} << 20;
#endif
#else
constexpr std::size_t kThreadStack = std::size_t{1} << 20;
#endif

// Room in the descriptor table for a walk this deep and the jobs' files.
// The table grows as more are open at once, and each time it grows while
// threads share it the system waits for all of them to leave it (an RCU
// grace period: milliseconds each, in a walk down a deep tree).
constexpr std::size_t kDescriptorsAtOnce = 4096;

}  // namespace

void KeepThreadsSmall() {
  rlimit address_space{};
  if (getrlimit(RLIMIT_AS, &address_space) != 0 || address_space.rlim_cur != RLIM_INFINITY) {
    mallopt(M_ARENA_MAX, kHeapsUnderALimit);
  }
  pthread_attr_t attributes;
  if (kThreadStack == 0 || pthread_getattr_default_np(&attributes) != 0) {
    return;
  }
  std::size_t stack = 0;
  if (pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > kThreadStack &&
      pthread_attr_setstacksize(&attributes, kThreadStack) == 0) {
    pthread_setattr_default_np(&attributes);
  }
  pthread_attr_destroy(&attributes);
}

void KeepFreedBuffersForTheNextFile() {
  mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  mallopt(M_TRIM_THRESHOLD, kKeptFree);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void GrowDescriptorTable() {
  const std::size_t most = std::min(OpenFileLimit(), kDescriptorsAtOnce);
  const int any = open("/", O_PATH | O_CLOEXEC);
  if (any < 0 || most < 2) {
    return;
  }
  const int last = fcntl(any, F_DUPFD_CLOEXEC, static_cast<int>(most - 1));
  if (last >= 0) {
    close(last);
  }
  close(any);
}

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1 << 20;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

std::size_t OpenDescriptorCount() {
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) {
    return 3;  // the standard streams
  }
  std::size_t count = 0;
  while (const dirent* entry = readdir(listing)) {
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  closedir(listing);
  return count > 0 ? count - 1 : 0;  // the listing's own
}

void StartFailingAllocationsForTests() {
  const char* every = std::getenv("TOLVANE_TEST_FAIL_ALLOCATIONS");
  if (every != nullptr) {
    failing_allocation_every.store(static_cast<unsigned>(std::strtoul(every, nullptr, 10)));
  }
}

}  // namespace tolvane
