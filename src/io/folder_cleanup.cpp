#include "io/folder_cleanup.h"
#include "io/folder_flags.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "io/file_identity.h"
#include "io/split_path.h"
#include "io/temporary_name.h"

namespace tolvane {

// A folder the run made: made inside another folder the run made (`above`),
// or inside one that existed, through a descriptor kept for the run
// (`parent`, shared with the other folders made there). Notes form a list
// that only grows at its head, so that a handler can walk it at any moment
// without a lock: a note is published only once it is whole.
struct MadeFolder {
  MadeFolder* next;
  const MadeFolder* above;
  int parent;  // -1 when `above` is set
  std::string name;
  mutable std::atomic<bool> holds_a_file{false};
};

namespace {

std::atomic<MadeFolder*> last_made{nullptr};

// One descriptor for each folder that existed and that folders were made
// in, kept until the run's end: the folders made there, and below them, are
// removed through it. `users`: the notes made through it, and the makes
// under way; one through which no folder was made (each make found the name
// taken: another run made the folder first) is closed, so that runs that
// make one deep tree at once, a folder each in turn, do not each keep a
// descriptor for every level.
struct KeptFolder {
  int fd = -1;
  std::size_t users = 0;
};
std::mutex parents_mutex;
std::map<FileIdentity, KeptFolder> parents;

// Set when the process is ending; folders in the making are waited for, and
// none is made from then on. Both sides use sequentially consistent order:
// either the handler sees a folder in the making, or the maker sees the end.
std::atomic<bool> ending_now{false};
std::atomic<int> in_making{0};

// How long the handler waits for folders in the making, in all.
constexpr int kMakingWaitMilliseconds = 2000;

// A descriptor of `parent` for a make, which lives until the run's end once
// a note uses it (see LetGoOfKeptParent); -1 if none can be had.
int KeptParent(int parent, FileIdentity& identity) {
  struct stat info {};
  if (fstat(parent, &info) != 0) {
    return -1;
  }
  identity = FileIdentity::Of(info);
  const std::lock_guard lock(parents_mutex);
  const auto [place, fresh] = parents.try_emplace(identity);
  if (fresh) {
    place->second.fd = fcntl(parent, F_DUPFD_CLOEXEC, 0);
    if (place->second.fd < 0) {
      const int error = errno;
      parents.erase(place);
      errno = error;
      return -1;
    }
  }
  ++place->second.users;
  return place->second.fd;
}

// A make through the kept descriptor made nothing: closed where no note
// uses it.
void LetGoOfKeptParent(const FileIdentity& identity) noexcept {
  const std::lock_guard lock(parents_mutex);
  const auto place = parents.find(identity);
  if (place != parents.end() && --place->second.users == 0) {
    close(place->second.fd);
    parents.erase(place);
  }
}

// The folder that `note`'s folder was made in, opened again from the kept
// descriptor above it, one made folder inside the other and never through
// a link; -1 when it cannot be. Safe in a signal handler: system calls and
// the notes alone, the way down found a few dozen folders at a time from
// the bottom. `owned` says whether the caller must close it.
int OpenFolderAbove(const MadeFolder* note, bool& owned) {
  owned = false;
  if (note->above == nullptr) {
    return note->parent;
  }
  // Places on the way: 0 for the folder made in a kept folder, `last` for
  // the one `note`'s folder was made in.
  std::size_t last = 0;
  const MadeFolder* top = note->above;
  for (; top->above != nullptr; top = top->above) {
    ++last;
  }
  int fd = top->parent;
  constexpr std::size_t kAtOnce = 64;
  for (std::size_t from = 0; from <= last; from += kAtOnce) {
    const std::size_t to = std::min(last, from + kAtOnce - 1);
    const MadeFolder* way[kAtOnce];
    const MadeFolder* step = note->above;
    for (std::size_t place = last; place > to; --place) {
      step = step->above;
    }
    for (std::size_t place = to + 1; place-- > from;) {
      way[place - from] = step;
      step = step->above;
    }
    for (std::size_t place = from; place <= to; ++place) {
      const int inner = openat(fd, way[place - from]->name.c_str(), kFolderNotFollowingLinks);
      if (owned) {
        close(fd);
      }
      if (inner < 0) {
        owned = false;
        return -1;
      }
      fd = inner;
      owned = true;
    }
  }
  return fd;
}

// The made folders on the way to the last one reached, each held open from
// the kept folder down: notes that follow each other (the last made first)
// mostly share their way, so each folder is opened about once, not once for
// every folder below it. Where memory or descriptors run out, the way is
// opened afresh for each folder, as a handler does.
class MadeFolderWay {
 public:
  MadeFolderWay() = default;
  MadeFolderWay(const MadeFolderWay&) = delete;
  MadeFolderWay& operator=(const MadeFolderWay&) = delete;
  ~MadeFolderWay() { CloseFrom(0); }

  // The folder that `note`'s folder was made in, or -1; `owned` as for
  // OpenFolderAbove.
  int FolderAbove(const MadeFolder* note, bool& owned) noexcept {
    owned = false;
    if (note->above == nullptr) {
      return note->parent;
    }
    if (!fresh_each_time_) {
      try {
        return HeldAbove(note);
      } catch (const std::bad_alloc&) {
        fresh_each_time_ = true;
      } catch (const TooManyOpen&) {
        fresh_each_time_ = true;
      }
      CloseFrom(0);
    }
    return OpenFolderAbove(note, owned);
  }

 private:
  struct TooManyOpen {};

  int HeldAbove(const MadeFolder* note) {
    way_.clear();
    for (const MadeFolder* step = note->above; step != nullptr; step = step->above) {
      way_.push_back(step);
    }
    std::reverse(way_.begin(), way_.end());
    std::size_t shared = 0;
    while (shared < held_.size() && shared < way_.size() && held_[shared].first == way_[shared]) {
      ++shared;
    }
    CloseFrom(shared);
    held_.reserve(way_.size());
    int fd = shared == 0 ? way_.front()->parent : held_.back().second;
    for (std::size_t i = shared; i < way_.size(); ++i) {
      const int inner = openat(fd, way_[i]->name.c_str(), kFolderNotFollowingLinks);
      if (inner < 0) {
        if (errno == EMFILE || errno == ENFILE) {
          throw TooManyOpen();
        }
        return -1;
      }
      held_.emplace_back(way_[i], inner);
      fd = inner;
    }
    return fd;
  }

  void CloseFrom(std::size_t kept) noexcept {
    while (held_.size() > kept) {
      close(held_.back().second);
      held_.pop_back();
    }
  }

  std::vector<const MadeFolder*> way_;
  std::vector<std::pair<const MadeFolder*, int>> held_;
  bool fresh_each_time_ = false;
};

// Removes the folder if it is empty and no run is making a file in it (an
// output being written holds a shared lock on its folder).
void RemoveIfUnused(const MadeFolder* note, MadeFolderWay& way) {
  bool owned = false;
  const int parent = way.FolderAbove(note, owned);
  if (parent < 0) {
    return;
  }
  const int fd = openat(parent, note->name.c_str(), kFolderNotFollowingLinks);
  if (fd >= 0) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // Fails, as it should, for a folder with anything in it.
      unlinkat(parent, note->name.c_str(), AT_REMOVEDIR);
    }
    close(fd);
  }
  if (owned) {
    close(parent);
  }
}

}  // namespace

int MakeFolderRemovedIfLeftEmpty(int parent, const std::string& name, const MadeFolder* above,
                                 const MadeFolder** made) {
  FileIdentity parent_identity;
  const int kept = above == nullptr ? KeptParent(parent, parent_identity) : -1;
  if (above == nullptr && kept < 0) {
    return -1;  // errno as the system left it
  }
  MadeFolder* node = nullptr;
  try {
    node = new MadeFolder{nullptr, above, kept, name};
  } catch (...) {
    if (kept >= 0) {
      LetGoOfKeptParent(parent_identity);
    }
    throw;
  }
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
  const int result = mkdirat(parent, name.c_str(), 0777);
  const int error = errno;
  if (result == 0) {
    node->next = last_made.load();
    while (!last_made.compare_exchange_weak(node->next, node)) {
    }
    if (made != nullptr) {
      *made = node;
    }
  } else {
    delete node;
  }
  --in_making;
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (result != 0 && kept >= 0) {
    LetGoOfKeptParent(parent_identity);
  }
  errno = error;
  return result;
}

int MakeFolderRemovedIfLeftEmpty(const std::string& path) {
  const auto [above, name] = SplitPath(path);
  const int parent = open(above.c_str(), kFolderFollowingLinks);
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
  // The last made goes first, so a folder's own made folders go before it.
  for (const MadeFolder* node = last_made.load(); node != nullptr; node = node->next) {
    bool owned = false;
    const int parent = OpenFolderAbove(node, owned);
    if (parent >= 0) {
      unlinkat(parent, node->name.c_str(), AT_REMOVEDIR);
      if (owned) {
        close(parent);
      }
    }
  }
}

void NoteFolderHoldsAFile(const MadeFolder* note) noexcept {
  for (; note != nullptr && !note->holds_a_file.exchange(true, std::memory_order_relaxed);
       note = note->above) {
  }
}

void RemoveUnusedFoldersMadeAtTheEnd() noexcept {
  MadeFolder* node = last_made.exchange(nullptr);
  {
    MadeFolderWay way;
    for (const MadeFolder* at = node; at != nullptr; at = at->next) {
      if (!at->holds_a_file.load(std::memory_order_relaxed)) {
        RemoveIfUnused(at, way);
      }
    }
  }
  // Deleted only now: the notes below a folder point at its note.
  while (node != nullptr) {
    delete std::exchange(node, node->next);
  }
  const std::lock_guard lock(parents_mutex);
  for (const auto& [identity, kept] : parents) {
    close(kept.fd);
  }
  parents.clear();
}

}  // namespace tolvane
