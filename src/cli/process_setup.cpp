#include "cli/process_setup.h"

#include <malloc.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "cli/failing_allocations.h"

namespace tolvane {
namespace {

// Below this, blocks come from the heap, not fresh mappings.
constexpr int kMappedFrom = 16 << 20;
// The heap keeps this much free memory before it gives any back.
constexpr int kKeptFree = 64 << 20;

}  // namespace

void IgnoreSignalsThatStopWrites() {
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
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

std::size_t OpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return 1 << 20;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

void StartFailingAllocationsForTests() {
  const char* every = std::getenv("TOLVANE_TEST_FAIL_ALLOCATIONS");
  if (every != nullptr) {
    failing_allocation_every.store(static_cast<unsigned>(std::strtoul(every, nullptr, 10)));
  }
}

}  // namespace tolvane
