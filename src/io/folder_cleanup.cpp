#include "io/folder_cleanup.h"

#include <pthread.h>
#include <sys/stat.h>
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

}  // namespace

int MakeFolderRemovedIfLeftEmpty(const std::string& path) {
  auto* node = new MadeFolder{nullptr, path};
  // Held back until the folder is noted: a folder made but not yet noted
  // would be missed by a handler.
  const sigset_t ending = EndingSignals();
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &ending, &saved);
  const int made = mkdir(path.c_str(), 0777);
  const int error = errno;
  if (made == 0) {
    node->next = last_made.load();
    while (!last_made.compare_exchange_weak(node->next, node)) {
    }
  } else {
    delete node;
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return made;
}

void ForgetFoldersMade() noexcept {
  MadeFolder* node = last_made.exchange(nullptr);
  while (node != nullptr) {
    delete std::exchange(node, node->next);
  }
}

void RemoveEmptyFoldersMade() noexcept {
  for (const MadeFolder* node = last_made.load(); node != nullptr; node = node->next) {
    rmdir(node->path.c_str());  // fails, as it should, for a folder with anything in it
  }
}

}  // namespace tolvane
