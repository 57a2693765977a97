#include "io/stale_temporaries.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <tuple>

#include "io/file_identity.h"
#include "io/temporary_content.h"
#include "io/temporary_file.h"
#include "io/unique_fd.h"

namespace tolvane {
namespace {

// When this process began, near enough: a temporary older than that (with a
// margin for the coarse clocks of file systems) was made by another process.
const time_t kStart = time(nullptr);
constexpr time_t kMarginSeconds = 2;

// Whether the entry `name` of `folder` is a stale temporary, which is then
// removed: only while it is still the very file that was judged.
void RemoveIfStale(int folder, const char* name) {
  UniqueFd file(openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {
  }, again{};
  // One link only, as every temporary of ours has: a name linked to
  // someone's file elsewhere is none of ours.
  if (!file.Valid() || fstat(file.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      info.st_nlink != 1 || info.st_mtime >= kStart - kMarginSeconds ||
      flock(file.Get(), LOCK_EX | LOCK_NB) != 0 ||
      !HoldsWhatATemporaryMay(file.Get(), static_cast<std::uint64_t>(info.st_size))) {
    return;
  }
  if (fstatat(folder, name, &again, AT_SYMLINK_NOFOLLOW) == 0 &&
      FileIdentity::Of(again) == FileIdentity::Of(info)) {
    unlinkat(folder, name, 0);
  }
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
    if (IsTemporaryName(entry->d_name)) {
      RemoveIfStale(folder, entry->d_name);
    }
  }
  closedir(entries);
}

// A folder that has been rid of stale temporaries.
using Folder = std::tuple<dev_t, ino_t, std::int64_t, std::uint32_t>;

}  // namespace

void RemoveStaleTemporariesOnce(int folder) noexcept {
  // A folder is known by its identity and, where the disk tells it, its
  // birth: a folder made later on a freed inode is another folder.
  struct statx info {};
  if (statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &info) != 0) {
    return;  // also for AT_FDCWD
  }
  const bool born = (info.stx_mask & STATX_BTIME) != 0;
  const Folder known{makedev(info.stx_dev_major, info.stx_dev_minor), info.stx_ino,
                     born ? info.stx_btime.tv_sec : 0, born ? info.stx_btime.tv_nsec : 0u};
  static std::mutex mutex;
  static std::set<Folder> done;
  try {
    const std::lock_guard lock(mutex);
    if (!done.insert(known).second) {
      return;
    }
  } catch (const std::bad_alloc&) {
    return;  // asked again next time
  }
  RemoveStaleTemporaries(folder);
}

}  // namespace tolvane
