#include "io/folder_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "io/temporary_name.h"

namespace tolvane {
namespace {

// A list that only grows at its head, so that a handler can walk it at any
// moment without a lock: a folder is published only once its node is whole.
struct MadeFolder {
  MadeFolder* next;
  std::string path;
};

std::atomic<MadeFolder*> last_made{nullptr};

// Set when the process is ending; folders in the making are waited for, and
// none is made from then on. Both sides use sequentially consistent order:
// either the handler sees a folder in the making, or the maker sees the end.
std::atomic<bool> ending_now{false};
std::atomic<int> in_making{0};

// How long the handler waits for folders in the making, in all.
constexpr int kMakingWaitMilliseconds = 2000;

// Removes the folder if it is empty and no run is making a file in it (an
// output being written holds a shared lock on its folder).
void RemoveIfUnused(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    rmdir(path);  // fails, as it should, for a folder with anything in it
  }
  close(fd);
}

}  // namespace

int MakeFolderRemovedIfLeftEmpty(const std::string& path) {
  auto* node = new MadeFolder{nullptr, path};
  // Held back until the folder is noted: a folder made but not yet noted
  // would be missed by a handler.
  const sigset_t ending = EndingSignals();
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &ending, &saved);
  ++in_making;
  if (ending_now.load()) {
    // A handler on another thread is ending the process.
    --in_making;
    for (;;) {
      pause();
    }
  }
  const int made = mkdir(path.c_str(), 0777);
  const int error = errno;
  if (made == 0) {
    node->next = last_made.load();
    while (!last_made.compare_exchange_weak(node->next, node)) {
    }
  } else {
    delete node;
  }
  --in_making;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return made;
}

void RemoveEmptyFoldersMade() noexcept {
  ending_now.store(true);
  for (int waited = 0; in_making.load() > 0 && waited < kMakingWaitMilliseconds; ++waited) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  // The shared locks of this process's own writes would stop RemoveIfUnused,
  // and they end with it: a plain rmdir, which only an empty folder takes.
  for (const MadeFolder* node = last_made.load(); node != nullptr; node = node->next) {
    rmdir(node->path.c_str());
  }
}

void RemoveUnusedFoldersMade() noexcept {
  MadeFolder* node = last_made.exchange(nullptr);
  while (node != nullptr) {
    RemoveIfUnused(node->path.c_str());
    delete std::exchange(node, node->next);
  }
}

}  // namespace tolvane
