#include "cli/process_setup.h"

#include <malloc.h>

#include <csignal>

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

}  // namespace tolvane
