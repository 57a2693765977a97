#include "io/folder_cleanup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "io/file_identity.h"
#include "io/temporary_name.h"

namespace tolvane {
namespace {

// A list that only grows at its head, so that a handler can walk it at any
// moment without a lock: a folder is published only once its node is whole.
struct MadeFolder {
  MadeFolder* next;
  int parent;  // shared with the other folders made in the same parent
  std::string name;
};

std::atomic<MadeFolder*> last_made{nullptr};

// One descriptor for each folder that folders were made in, kept until the
// run's end: the folders made there are removed through it.
std::mutex parents_mutex;
std::map<FileIdentity, int> parents;

// Set when the process is ending; folders in the making are waited for, and
// none is made from then on. Both sides use sequentially consistent order:
// either the handler sees a folder in the making, or the maker sees the end.
std::atomic<bool> ending_now{false};
std::atomic<int> in_making{0};

// How long the handler waits for folders in the making, in all.
constexpr int kMakingWaitMilliseconds = 2000;

// A descriptor of `parent` that lives until the run's end; -1 if none can be had.
int KeptParent(int parent) {
  struct stat info {};
  if (fstat(parent, &info) != 0) {
    return -1;
  }
  const std::lock_guard lock(parents_mutex);
  const auto [place, fresh] = parents.try_emplace(FileIdentity::Of(info), -1);
  if (fresh) {
    place->second = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (place->second < 0) {
      parents.erase(place);
      return -1;
    }
  }
  return place->second;
}

// Removes the folder if it is empty and no run is making a file in it (an
// output being written holds a shared lock on its folder).
void RemoveIfUnused(int parent, const char* name) {
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    unlinkat(parent, name, AT_REMOVEDIR);  // fails, as it should, for a folder with anything in it
  }
  close(fd);
}

}  // namespace

int MakeFolderRemovedIfLeftEmpty(int parent, const std::string& name) {
  const int kept = KeptParent(parent);
  if (kept < 0) {
    return -1;  // errno as the system left it
  }
  auto* node = new MadeFolder{nullptr, kept, name};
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
  const int made = mkdirat(kept, name.c_str(), 0777);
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

int MakeFolderRemovedIfLeftEmpty(const std::string& path) {
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') {
    folder.pop_back();
  }
  const auto slash = folder.find_last_of('/');
  const std::string name = slash == std::string::npos ? folder : folder.substr(slash + 1);
  const std::string above = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : folder.substr(0, slash);
  const int parent = open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    return -1;
  }
  const int made = MakeFolderRemovedIfLeftEmpty(parent, name);
  const int error = errno;
  close(parent);
  errno = error;
  return made;
}

void RemoveEmptyFoldersMadeOnSignal() noexcept {
  ending_now.store(true);
  for (int waited = 0; in_making.load() > 0 && waited < kMakingWaitMilliseconds; ++waited) {
    const timespec millisecond{0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
  // The shared locks of this process's own writes would stop RemoveIfUnused,
  // and they end with it: a plain removal, which only an empty folder takes.
  for (const MadeFolder* node = last_made.load(); node != nullptr; node = node->next) {
    unlinkat(node->parent, node->name.c_str(), AT_REMOVEDIR);
  }
}

void RemoveUnusedFoldersMadeAtTheEnd() noexcept {
  MadeFolder* node = last_made.exchange(nullptr);
  while (node != nullptr) {
    RemoveIfUnused(node->parent, node->name.c_str());
    delete std::exchange(node, node->next);
  }
  const std::lock_guard lock(parents_mutex);
  for (const auto& [identity, fd] : parents) {
    close(fd);
  }
  parents.clear();
}

}  // namespace tolvane
