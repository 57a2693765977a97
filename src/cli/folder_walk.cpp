#include "cli/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "io/ascii_case.h"
#include "io/folder_flags.h"
#include "io/test_hooks.h"

namespace tolvane {
namespace {

// What the listing of a folder reports before a name is looked at.
enum class Seen { kFolder, kFile, kLink, kUnknown, kOther };

Seen SeenAs(unsigned char type) {
  switch (type) {
    case DT_DIR:
      return Seen::kFolder;
    case DT_REG:
      return Seen::kFile;
    case DT_LNK:
      return Seen::kLink;
    case DT_UNKNOWN:
      return Seen::kUnknown;
    default:
      return Seen::kOther;
  }
}

}  // namespace

bool HasRasExtension(std::string_view name) {
  return name.size() >= 4 && EqualWithoutAsciiCase(name.substr(name.size() - 4), ".ras");
}

void FolderWalk::Walk(std::span<const FolderIndex> roots) {
  // A folder named twice is one folder of the table, with one descriptor:
  // two walkers reading it at once would each take part of its names.
  std::vector<bool> taken(folders_.Size(), false);
  waiting_.clear();
  for (auto root = roots.rbegin(); root != roots.rend(); ++root) {
    if (!taken[*root]) {
      taken[*root] = true;
      waiting_.push_back(*root);
    }
  }
  helpers_.reserve(threads_ > 0 ? threads_ - 1 : 0);  // so that adding one never fails
  Work();
  helpers_.clear();  // all done: each has returned, or is about to
  if (out_of_memory_) {
    throw std::bad_alloc();
  }
}

// Walkers are started as folders wait for them, up to the number given, so
// that a tree with few folders side by side (one inside the next, down a
// deep tree) costs no threads that would find nothing to do. A thread that
// cannot be had leaves the work to those there are.
void FolderWalk::StartWalkersLocked(std::unique_lock<std::mutex>& lock) {
  const std::size_t most = threads_ > 1 ? threads_ - 1 : 0;
  const std::size_t unserved = waiting_.size() > idle_ + 1 ? waiting_.size() - idle_ - 1 : 0;
  const std::size_t wanted = std::min(unserved, most - helpers_.size() - starting_);
  if (wanted == 0) {
    return;
  }
  starting_ += wanted;
  lock.unlock();
  std::vector<std::jthread> started;
  try {
    started.reserve(wanted);
    while (started.size() < wanted) {
      started.emplace_back([this] {
        try {
          Work();
        } catch (const std::bad_alloc&) {
          const std::lock_guard guard(mutex_);
          out_of_memory_ = true;
          waiting_.clear();
          wake_.notify_all();
        }
      });
    }
  } catch (...) {  // no thread or no memory to spare
  }
  lock.lock();
  starting_ -= wanted;
  for (std::jthread& walker : started) {
    helpers_.push_back(std::move(walker));  // room reserved
  }
}

FolderListing* FolderWalk::ListingOf(FolderIndex folder) {
  const auto found = listings_.find(folder);
  return found == listings_.end() ? nullptr : &found->second;
}

void FolderWalk::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    wake_.wait(lock, [this] { return !waiting_.empty() || busy_ == 0; });
    --idle_;
    if (waiting_.empty()) {
      wake_.notify_all();
      return;
    }
    const FolderIndex folder = waiting_.back();
    waiting_.pop_back();
    ++busy_;
    lock.unlock();
    // Where memory runs out the walk stops, and Walk raises it in its own
    // thread (an exception must not leave a walker's).
    std::optional<FolderListing> listing;
    try {
      listing.emplace(Read(folder));
    } catch (const std::bad_alloc&) {
      listing.reset();
    }
    lock.lock();
    std::size_t queued = 0;
    try {
      if (!listing) {
        throw std::bad_alloc();
      }
      for (const FolderListing::Entry& entry : listing->entries) {
        if (entry.folder != kNoFolder) {
          waiting_.push_back(entry.folder);
          ++queued;
        }
      }
      listings_.emplace(folder, std::move(*listing));
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
    }
    if (out_of_memory_) {
      waiting_.clear();
    }
    StartWalkersLocked(lock);
    --busy_;
    // One walker woken for each folder queued, all of them at the end; this
    // one goes on with a folder itself.
    if (waiting_.empty() && busy_ == 0) {
      wake_.notify_all();
    } else {
      for (std::size_t i = 1; i < queued; ++i) {
        wake_.notify_one();
      }
    }
  }
}

FolderListing FolderWalk::Read(FolderIndex folder) {
  FolderListing listing;
  std::vector<Seen> seen_of;
  FolderTable::Lease lease;
  try {
    lease = folders_.Open(folder, false);
  } catch (const Error& error) {
    listing.failure = error.Detailed();
    return listing;
  } catch (const std::bad_alloc&) {
    listing.failure = kOutOfResourcesMessage;
    return listing;
  }
  const int fd = lease.Descriptor();
  // Read from the start whatever an earlier reader left the position at.
  lseek(fd, 0, SEEK_SET);
  alignas(dirent64) char buffer[32768];
  for (;;) {
    const ssize_t got = getdents64(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      listing.failure =
          Error(ErrorKind::kCannotReadFolder, folders_.Shown(folder), errno).Detailed();
      break;
    }
    if (got == 0) {
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* item = reinterpret_cast<const dirent64*>(buffer + at);
      at += item->d_reclen;
      const std::string_view name = item->d_name;
      const Seen seen = SeenAs(ListedType(item->d_type));
      if (name == "." || name == ".." || seen == Seen::kOther ||
          (seen != Seen::kFolder && seen != Seen::kUnknown && !HasRasExtension(name))) {
        continue;
      }
      seen_of.push_back(seen);
      FolderListing::Entry entry;
      entry.name_at = static_cast<std::uint32_t>(listing.names.size());
      entry.name_size = static_cast<std::uint32_t>(name.size());
      listing.names.append(name);
      listing.names.push_back('\0');  // for the calls below
      listing.entries.push_back(entry);
    }
  }
  PauseAt("folder-listed");
  // Each name looked at once: folders opened inside this one, never through
  // a link; ras files (links followed) for their identity and size.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < listing.entries.size(); ++i) {
    FolderListing::Entry entry = listing.entries[i];
    const char* name = listing.names.c_str() + entry.name_at;
    Seen seen = seen_of[i];
    struct stat info {};
    // Only a name gone meanwhile is no file of the walk's; any other reason
    // (no right to look, an I/O error) fails the file.
    const auto failed = [&] {
      if (errno == ENOENT) {
        return false;
      }
      entry.error = errno;
      listing.entries[kept++] = entry;
      return true;
    };
    if (seen == Seen::kUnknown) {
      if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        failed();
        continue;
      }
      seen = S_ISDIR(info.st_mode)   ? Seen::kFolder
             : S_ISREG(info.st_mode) ? Seen::kFile
             : S_ISLNK(info.st_mode) ? Seen::kLink
                                     : Seen::kOther;
    }
    if (seen == Seen::kFolder) {
      entry.folder =
          folders_.Child(folder, listing.NameOf(entry), FolderTable::Links::kNotFollowed);
      const int child = openat(fd, name, kFolderNotFollowingLinks);
      if (child < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        continue;  // no longer a folder: a link or a file took its place
      }
      if (child >= 0) {
        if (fstat(child, &info) != 0) {
          const int reason = errno;
          close(child);
          errno = reason;
          failed();
          continue;
        }
        folders_.Adopt(entry.folder, child, FileIdentity::Of(info));
      }
      // A folder that cannot be opened is reported when it is read.
    } else if ((seen == Seen::kFile || seen == Seen::kLink) &&
               HasRasExtension(listing.NameOf(entry))) {
      if (fstatat(fd, name, &info, 0) != 0) {
        failed();
        continue;
      }
      if (!S_ISREG(info.st_mode)) {
        continue;
      }
      entry.identity = FileIdentity::Of(info);
      entry.bytes = static_cast<std::uint64_t>(info.st_size);
    } else {
      continue;
    }
    listing.entries[kept++] = entry;
  }
  listing.entries.resize(kept);
  std::sort(listing.entries.begin(), listing.entries.end(),
            [&](const FolderListing::Entry& a, const FolderListing::Entry& b) {
              return listing.NameOf(a) < listing.NameOf(b);
            });
  return listing;
}

}  // namespace tolvane
