#include "cli/folder_table.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "base/error.h"
#include "cli/paths.h"
#include "io/descriptor_table.h"
#include "io/folder_cleanup.h"
#include "io/folder_flags.h"
#include "io/test_hooks.h"
#include "io/unique_fd.h"

namespace tolvane {
namespace {

// A pause in a loop that waits for another processor.
inline void CpuRelax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Opens the folder `name` inside `parent` with `flags`, following a
// symbolic link only when it is the running user's or root's: a link that
// another user put into the tree would send this run's files wherever that
// user likes. The link itself is opened first and its text read from it, so
// a link swapped in meanwhile is never followed. -1 with errno on failure,
// and `untrusted` set for another user's link.
int OpenFollowingOwnLinks(int parent, const char* name, int flags, bool& untrusted) {
  untrusted = false;
  const int fd = openat(parent, name, flags | O_NOFOLLOW);
  // A link opened as a folder without following it: ENOTDIR, or ELOOP.
  const int error = errno;
  if (fd >= 0 || (error != ENOTDIR && error != ELOOP)) {
    return fd;
  }
  const UniqueFd link(openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!link.Valid() || fstat(link.Get(), &info) != 0 || !S_ISLNK(info.st_mode)) {
    errno = error;  // no link: a file, or nothing now
    return -1;
  }
  if (info.st_uid != geteuid() && info.st_uid != 0) {
    untrusted = true;
    return -1;
  }
  std::array<char, PATH_MAX> text{};
  const ssize_t length = readlinkat(link.Get(), "", text.data(), text.size());
  if (length < 0) {
    return -1;
  }
  if (static_cast<std::size_t>(length) >= text.size()) {
    errno = ENAMETOOLONG;
    return -1;
  }
  // Relative to the folder that holds the link, as the system reads it.
  return openat(parent, text.data(), flags);
}

}  // namespace

FolderTable::Lease::Lease(Lease&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)),
      folder_(other.folder_),
      fd_(std::exchange(other.fd_, -1)) {}

FolderTable::Lease& FolderTable::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    Release();
    table_ = std::exchange(other.table_, nullptr);
    folder_ = other.folder_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderTable::Lease::~Lease() {
  Release();
}

void FolderTable::Lease::Release() {
  if (table_ != nullptr) {
    table_->ReleaseLease(folder_);
    table_ = nullptr;
    fd_ = -1;
  }
}

FolderTable::FolderTable(std::size_t kept_descriptors)
    : kept_(std::max<std::size_t>(1, kept_descriptors)) {}

FolderTable::~FolderTable() {
  for (FolderIndex i = 0; i < size_; ++i) {
    const int fd = At(i).fd.load(std::memory_order_relaxed);
    if (fd >= 0) {
      close(fd);
    }
  }
  for (const int fd : retired_) {
    close(fd);
  }
  for (std::atomic<Node*>& segment : segments_) {
    delete[] segment.load(std::memory_order_relaxed);
  }
}

// The segment that holds the node, and the index of its first node.
std::pair<std::size_t, std::size_t> FolderTable::SegmentOf(FolderIndex folder) noexcept {
  const std::size_t segment = std::bit_width(folder / kFirstSegment + 1) - 1;
  return {segment, kFirstSegment * ((std::size_t{1} << segment) - 1)};
}

FolderTable::Node& FolderTable::At(FolderIndex folder) const noexcept {
  const auto [segment, first] = SegmentOf(folder);
  return segments_[segment].load(std::memory_order_acquire)[folder - first];
}

FolderIndex FolderTable::AddNodeLocked() {
  const auto folder = static_cast<FolderIndex>(size_);
  const auto [segment, first] = SegmentOf(folder);
  if (folder == first) {
    segments_[segment].store(new Node[kFirstSegment << segment], std::memory_order_release);
  }
  ++size_;
  return folder;
}

FolderIndex FolderTable::Named(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto [place, fresh] = named_.try_emplace(path, static_cast<FolderIndex>(size_));
  if (fresh) {
    try {
      Node& node = At(AddNodeLocked());
      node.name = path;
      node.links = Links::kFollowedAtFirst;
    } catch (...) {
      named_.erase(place);
      throw;
    }
  }
  return place->second;
}

FolderIndex FolderTable::Child(FolderIndex parent, std::string_view name, Links links) {
  const std::lock_guard lock(mutex_);
  const auto [place, fresh] =
      children_.try_emplace(ChildKey{parent, std::string(name)}, static_cast<FolderIndex>(size_));
  if (fresh) {
    try {
      Node& node = At(AddNodeLocked());
      node.parent = parent;
      node.name = name;
      node.links = links;
    } catch (...) {
      children_.erase(place);
      throw;
    }
  }
  return place->second;
}

// A folder that has leases out is open and stays so: another lease is one
// count more, without the lock.
FolderTable::Lease FolderTable::Open(FolderIndex folder, bool make) {
  Lease held = LeaseInUse(folder);
  if (held.Descriptor() >= 0) {
    return held;
  }
  for (int attempt = 1;; ++attempt) {
    try {
      return OpenSlow(folder, make);
    } catch (const Error& error) {
      // A folder made inside one that another run took away while empty
      // (its descriptor was held here) finds nothing to make it in: the
      // removed folders are forgotten (or were, by another job that found
      // them so) and made again with it.
      if (!make || error.ErrorNumber() != ENOENT || attempt == kMakeAttempts) {
        throw;
      }
      ForgetRemovedOnTheWay(folder);
    }
  }
}

void FolderTable::ForgetRemovedOnTheWay(FolderIndex folder) {
  const std::lock_guard lock(mutex_);
  for (FolderIndex at = folder; at != kNoFolder; at = At(at).parent) {
    ForgetIfRemovedLocked(at);
  }
}

// A lease of a folder that others hold open, taken without the lock; none
// where no lease is out.
FolderTable::Lease FolderTable::LeaseInUse(FolderIndex folder) {
  Node& node = At(folder);
  std::uint32_t users = node.users.load(std::memory_order_relaxed);
  while (users > 0) {
    if (node.users.compare_exchange_weak(users, users + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed)) {
      const int fd = node.fd.load(std::memory_order_acquire);
      if (fd >= 0) {
        return Lease(this, folder, fd);
      }
      ReleaseLease(folder);  // forgotten meanwhile
      break;
    }
  }
  return Lease();
}

FolderTable::Lease FolderTable::OpenIfOpen(FolderIndex folder) {
  Lease held = LeaseInUse(folder);
  if (held.Descriptor() >= 0) {
    return held;
  }
  const std::lock_guard lock(mutex_);
  return LeaseIfOpenLocked(folder);
}

// A lease of the folder where it is open, taken under the lock; none where
// it is not.
FolderTable::Lease FolderTable::LeaseIfOpenLocked(FolderIndex folder) {
  Node& node = At(folder);
  const int fd = node.fd.load(std::memory_order_relaxed);
  if (fd < 0) {
    return Lease();
  }
  MakeBusyLocked(folder);
  node.users.fetch_add(1, std::memory_order_acq_rel);
  return Lease(this, folder, fd);
}

// Under the lock, the folders to open are marked as being opened; the calls
// are made without it, from the nearest open ancestor (held meanwhile); what
// was opened is then put in place under the lock again.
FolderTable::Lease FolderTable::OpenSlow(FolderIndex folder, bool make) {
  std::vector<Step> chain;  // the folders to open, the deepest first
  std::unique_lock lock(mutex_);
  FolderIndex above = kNoFolder;
  for (;;) {
    if (Lease open = LeaseIfOpenLocked(folder); open.Descriptor() >= 0) {
      return open;
    }
    chain.clear();
    bool busy = false;
    for (above = folder; above != kNoFolder && At(above).fd.load(std::memory_order_relaxed) < 0;
         above = At(above).parent) {
      const Node& step = At(above);
      if (step.opening) {
        busy = true;
        break;
      }
      chain.push_back({above, step.known, step.identity});
    }
    if (!busy) {
      break;
    }
    AwaitOpened(lock);  // another thread opens a folder on the way
  }
  for (const Step& step : chain) {
    At(step.folder).opening = true;
  }
  // The folders on the way kept open: as many as the cache has room for
  // beside those that other threads keep on theirs, and at least the one
  // the next is opened from. The others are closed as the way goes on, so
  // that a long way down (ancestors that gave way in the cache) does not
  // hold a descriptor for each folder on it.
  const std::size_t taken = open_ + on_the_way_;
  const std::size_t room =
      std::clamp<std::size_t>(kept_ > taken ? kept_ - taken : 0, 1, chain.size());
  on_the_way_ += room;
  int parent_fd = AT_FDCWD;
  if (above != kNoFolder) {
    Node& held = At(above);
    MakeBusyLocked(above);
    held.users.fetch_add(1, std::memory_order_acq_rel);
    parent_fd = held.fd.load(std::memory_order_relaxed);
  }
  lock.unlock();

  std::exception_ptr failure;
  std::size_t opened = 0;
  try {
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
      OpenStep(*step, parent_fd, make);
      parent_fd = step->fd;
      ++opened;
      if (opened > room) {
        Step& passed = *(step - static_cast<std::ptrdiff_t>(room));
        close(passed.fd);
        passed.fd = -1;
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    PauseAt("folder-way-failed");
  }

  std::array<int, kClosedAtOnce> closed{};
  std::size_t closing = 0;
  lock.lock();
  on_the_way_ -= room;
  for (std::size_t i = 0; i < chain.size(); ++i) {
    Step& step = chain[chain.size() - 1 - i];
    Node& node = At(step.folder);
    node.opening = false;
    if (i >= opened) {
      continue;
    }
    node.known = true;
    node.identity = step.identity;
    if (step.folder == folder) {
      node.users.fetch_add(1, std::memory_order_acq_rel);
    }
    if (step.fd >= 0) {
      HoldLocked(step.folder, step.fd);
    }
  }
  if (above != kNoFolder) {
    At(above).users.fetch_sub(1, std::memory_order_acq_rel);
    IdleIfUnusedLocked(above);
  }
  closing = TrimLocked(closed, kept_);
  opened_count_.fetch_add(1, std::memory_order_release);
  lock.unlock();
  opened_.notify_all();
  CloseAll(closed, closing);
  if (closing == closed.size()) {
    FinishTrim();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
  return Lease(this, folder, chain.front().fd);
}

// Opening a folder takes a few microseconds where the disk is fast, about
// what a sleeping thread takes to wake: a thread that waits for one on its
// way looks for a while before it sleeps, so that the way down a deep tree,
// opened a folder at a time by one job after another, is not paced by
// their wake-ups.
void FolderTable::AwaitOpened(std::unique_lock<std::mutex>& lock) {
  const std::uint64_t seen = opened_count_.load(std::memory_order_relaxed);
  lock.unlock();
  for (int look = 0; look < kLooksBeforeSleep; ++look) {
    if (opened_count_.load(std::memory_order_acquire) != seen) {
      break;
    }
    CpuRelax();
  }
  lock.lock();
  opened_.wait(lock, [&] { return opened_count_.load(std::memory_order_relaxed) != seen; });
}

void FolderTable::Adopt(FolderIndex folder, int fd, FileIdentity identity) {
  std::array<int, kClosedAtOnce> closed{};
  std::size_t closing = 0;
  {
    const std::lock_guard lock(mutex_);
    Node& node = At(folder);
    node.known = true;
    node.identity = identity;
    if (node.fd.load(std::memory_order_relaxed) >= 0 || node.opening) {
      closed[closing++] = fd;
    } else {
      HoldLocked(folder, fd);
      closing = TrimLocked(closed, kept_);
    }
  }
  CloseAll(closed, closing);
  if (closing == closed.size()) {
    FinishTrim();
  }
}

bool FolderTable::MadeByRun(FolderIndex folder) const noexcept {
  return At(folder).made_by_run.load(std::memory_order_acquire);
}

void FolderTable::NoteHoldsAFile(FolderIndex folder) const noexcept {
  NoteFolderHoldsAFile(At(folder).made.load(std::memory_order_acquire));
}

bool FolderTable::ForgetIfRemoved(FolderIndex folder) {
  const std::lock_guard lock(mutex_);
  if (!ForgetIfRemovedLocked(folder)) {
    return false;
  }
  // The folders above it that went with it (a run that ends takes away all
  // it made and left empty) are made again too; one not open is reached
  // from the nearest open one above.
  for (FolderIndex above = At(folder).parent; above != kNoFolder; above = At(above).parent) {
    if (At(above).fd.load(std::memory_order_relaxed) >= 0 && !ForgetIfRemovedLocked(above)) {
      break;
    }
  }
  return true;
}

bool FolderTable::ForgetIfRemovedLocked(FolderIndex folder) {
  Node& node = At(folder);
  const int fd = node.fd.load(std::memory_order_relaxed);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_nlink != 0) {
    return false;
  }
  // Leases still out keep the descriptor they have, which stays open until
  // the table goes; the node is opened afresh.
  retired_.reserve(retired_.size() + 1);
  MakeBusyLocked(folder);
  if (node.users.load(std::memory_order_relaxed) == 0) {
    close(fd);
  } else {
    retired_.push_back(fd);
  }
  --open_;
  node.fd.store(-1, std::memory_order_release);
  node.known = false;
  return true;
}

std::optional<FileIdentity> FolderTable::Identity(FolderIndex folder) const {
  const std::lock_guard lock(mutex_);
  const Node& node = At(folder);
  return node.known ? std::optional(node.identity) : std::nullopt;
}

void FolderTable::NoteIdentity(FolderIndex folder, FileIdentity identity) {
  const std::lock_guard lock(mutex_);
  At(folder).known = true;
  At(folder).identity = identity;
}

// As JoinPath would join the root's text and the names, in one string.
std::string FolderTable::Shown(FolderIndex folder, std::string_view name) const {
  std::size_t length = name.size();
  std::size_t depth = 0;
  for (FolderIndex at = folder; at != kNoFolder; at = At(at).parent) {
    length += At(at).name.size() + 1;
    ++depth;
  }
  std::vector<const std::string*> chain(depth);
  for (FolderIndex at = folder; at != kNoFolder; at = At(at).parent) {
    chain[--depth] = &At(at).name;
  }
  std::string shown;
  shown.reserve(length);
  auto append = [&](std::string_view part) {
    if (part.empty()) {
      return;
    }
    if (!shown.empty() && shown.back() != '/') {
      shown.push_back('/');
    }
    shown.append(part);
  };
  for (const std::string* part : chain) {
    append(*part);
  }
  append(name);
  return shown;
}

std::string_view FolderTable::ShownInto(FolderIndex folder, std::string_view name, char* buffer,
                                        std::size_t size) const noexcept {
  // Written from the end backwards, as Shown joins the parts.
  std::size_t at = size;
  bool cut = false;
  auto prepend = [&](std::string_view part, bool slash) {
    if (cut || part.empty()) {
      return;
    }
    const bool separate = slash && part.back() != '/';
    const std::size_t needed = part.size() + (separate ? 1 : 0);
    if (needed + 3 > at) {
      cut = true;
      return;
    }
    if (separate) {
      buffer[--at] = '/';
    }
    at -= part.size();
    std::copy(part.begin(), part.end(), buffer + at);
  };
  bool after = false;  // a part follows
  if (!name.empty()) {
    prepend(name, false);
    after = true;
  }
  for (FolderIndex up = folder; up != kNoFolder; up = At(up).parent) {
    const std::string& part = At(up).name;
    prepend(part, after);
    after = after || !part.empty();
  }
  if (cut) {
    at -= 3;
    std::copy_n("...", 3, buffer + at);
  }
  return {buffer + at, size - at};
}

std::size_t FolderTable::Size() const {
  const std::lock_guard lock(mutex_);
  return size_;
}

// Flushes the folder that holds `name`: `parent` (or, for -1, the folder
// the path `name` names it in) to the disk.
void FolderTable::FlushFolderHolding(int parent, const std::string& name,
                                     const std::string& shown) {
  int fd = parent;
  if (parent < 0) {
    const std::string above = SplitPath(name).first;
    fd = open(above.c_str(), kFolderFollowingLinks);
    if (fd < 0) {
      throw Error(ErrorKind::kCannotOpenFolder, above, errno);
    }
  }
  const int result = fsync(fd);
  const int error = errno;
  if (parent < 0) {
    close(fd);
  }
  if (result != 0 && error != EINVAL) {  // EINVAL: a folder that cannot be flushed
    throw Error(ErrorKind::kCannotCreateFolder, shown, error);
  }
}

// Opens one folder inside its open parent; makes it first when asked and
// missing; checks it against the identity recorded. A root is reached by
// its path, links followed, as the user named it; below a root, links are
// followed only at the first open of a folder that existed (an output
// folder taken as it stands), and only the user's own or root's.
void FolderTable::OpenStep(Step& step, int parent_fd, bool make) {
  Node& node = At(step.folder);
  const bool root = node.parent == kNoFolder;
  const bool follow = root || (node.links == Links::kFollowedAtFirst && !step.known);
  // A root named "" is the working folder (shown as nothing before a name).
  const char* const reached = root && node.name.empty() ? "." : node.name.c_str();
  bool untrusted = false;
  // The user's own path as it stands; below it, links as decided above.
  const auto open_folder = [&](bool follow_links) {
    if (root) {
      return openat(parent_fd, reached,
                    follow_links ? kFolderFollowingLinks : kFolderNotFollowingLinks);
    }
    return follow_links
               ? OpenFollowingOwnLinks(parent_fd, reached, kFolderFollowingLinks, untrusted)
               : openat(parent_fd, reached, kFolderNotFollowingLinks);
  };
  // Inside a folder this run made, a folder is made before any look: the
  // look at a name not there yet waits at the parent's lock behind every
  // other job's making of a folder there, and finds nothing. Where the name
  // turns out taken, it is opened as any existing folder.
  const bool parent_made =
      !root && make && !step.known && At(node.parent).made_by_run.load(std::memory_order_acquire);
  int fd = -1;
  errno = ENOENT;
  if (!parent_made) {
    fd = open_folder(follow);
  }
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) {
    CloseIdle();  // the limit on open files reached: the cache gives way
    fd = open_folder(follow);
  }
  if (fd < 0 && errno == ENOENT && make) {
    int result = 0;
    if (root) {
      // The user's path: its missing folders are made one by one, as mkdir -p does.
      const auto [above, name] = SplitPath(node.name);
      if (above != node.name && access(above.c_str(), F_OK) != 0 && errno == ENOENT) {
        const std::string parent_path = above;
        FolderTable helper(1);
        helper.FlushMadeFolders(flush_made_);
        const FolderIndex up = helper.Named(parent_path);
        helper.Open(up, true);  // raises for a parent that cannot be made
      }
      result = MakeFolderRemovedIfLeftEmpty(node.name);
    } else {
      const MadeFolder* note = node.made.load(std::memory_order_relaxed);
      result = MakeFolderRemovedIfLeftEmpty(
          parent_fd, node.name, At(node.parent).made.load(std::memory_order_acquire), &note);
      node.made.store(note, std::memory_order_release);
    }
    const int error = errno;
    if (result == 0) {
      step.made = true;
      node.made_by_run.store(true, std::memory_order_release);
      node.links = Links::kNotFollowed;  // the run's own folder: never a link
      if (flush_made_) {
        FlushFolderHolding(root ? -1 : parent_fd, node.name, Shown(step.folder));
      }
    } else if (error != EEXIST) {
      throw Error(ErrorKind::kCannotCreateFolder, Shown(step.folder), error);
    }
    fd = open_folder(follow && !step.made);
  }
  if (fd < 0 && untrusted) {
    throw Error(ErrorKind::kCannotOpenFolder, Shown(step.folder),
                "a symbolic link of another user, not followed");
  }
  if (fd < 0) {
    const int error = errno;
    // A link, or a file, where a folder was.
    if ((error == ELOOP && !follow) || (error == ENOTDIR && step.known)) {
      throw Error(ErrorKind::kFolderChanged, Shown(step.folder), 0);
    }
    if (make && error == ENOTDIR) {
      throw Error(ErrorKind::kCannotCreateFolder, Shown(step.folder), error);
    }
    throw Error(ErrorKind::kCannotOpenFolder, Shown(step.folder), error);
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    throw Error(ErrorKind::kCannotOpenFolder, Shown(step.folder), error);
  }
  const FileIdentity identity = FileIdentity::Of(info);
  if (step.known && step.identity != identity && !step.made) {
    close(fd);
    throw Error(ErrorKind::kFolderChanged, Shown(step.folder), 0);
  }
  step.identity = identity;
  step.fd = fd;
}

void FolderTable::HoldLocked(FolderIndex folder, int fd) {
  Node& node = At(folder);
  node.fd.store(fd, std::memory_order_release);
  ++open_;
  IdleIfUnusedLocked(folder);
}

void FolderTable::IdleIfUnusedLocked(FolderIndex folder) noexcept {
  Node& node = At(folder);
  if (node.users.load(std::memory_order_acquire) == 0 &&
      node.fd.load(std::memory_order_relaxed) >= 0 && !node.idle) {
    MakeIdleLocked(folder);
  }
}

void FolderTable::MakeIdleLocked(FolderIndex folder) noexcept {
  Node& node = At(folder);
  node.idle = true;
  node.idle_before = idle_last_;
  node.idle_after = kNoFolder;
  (idle_last_ == kNoFolder ? idle_first_ : At(idle_last_).idle_after) = folder;
  idle_last_ = folder;
}

void FolderTable::MakeBusyLocked(FolderIndex folder) noexcept {
  Node& node = At(folder);
  if (!node.idle) {
    return;
  }
  (node.idle_before == kNoFolder ? idle_first_ : At(node.idle_before).idle_after) = node.idle_after;
  (node.idle_after == kNoFolder ? idle_last_ : At(node.idle_after).idle_before) = node.idle_before;
  node.idle = false;
}

// Takes the least recently used idle folders out of the cache while it holds
// more than `keep`, at most a handful at once; their descriptors are closed
// by the caller once the lock is let go.
std::size_t FolderTable::TrimLocked(std::array<int, kClosedAtOnce>& closed,
                                    std::size_t keep) noexcept {
  std::size_t count = 0;
  while (open_ > keep && idle_first_ != kNoFolder && count < closed.size()) {
    Node& node = At(idle_first_);
    MakeBusyLocked(idle_first_);
    closed[count++] = node.fd.exchange(-1, std::memory_order_acq_rel);
    --open_;
  }
  return count;
}

void FolderTable::CloseIdle() noexcept {
  TrimTo(0);
}

// What one trim could not take goes in the next.
void FolderTable::FinishTrim() noexcept {
  TrimTo(kept_);
}

void FolderTable::TrimTo(std::size_t keep) noexcept {
  std::array<int, kClosedAtOnce> closed{};
  for (;;) {
    std::size_t closing = 0;
    {
      const std::lock_guard lock(mutex_);
      closing = TrimLocked(closed, keep);
    }
    CloseAll(closed, closing);
    if (closing < closed.size()) {
      return;
    }
  }
}

void FolderTable::CloseAll(const std::array<int, kClosedAtOnce>& closed,
                           std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    close(closed[i]);
  }
}

void FolderTable::ReleaseLease(FolderIndex folder) noexcept {
  // Only the last lease takes the lock.
  if (At(folder).users.fetch_sub(1, std::memory_order_acq_rel) > 1) {
    return;
  }
  std::array<int, kClosedAtOnce> closed{};
  std::size_t closing = 0;
  {
    const std::lock_guard lock(mutex_);
    IdleIfUnusedLocked(folder);
    // A thread with a descriptor table of its own holds none of the
    // table's descriptors: a close there would take a file of its own. The
    // cache is trimmed by the next thread of the shared table.
    if (OwnDescriptorTableOwner() == 0) {
      closing = TrimLocked(closed, kept_);
    }
  }
  CloseAll(closed, closing);
  if (closing == closed.size()) {
    FinishTrim();
  }
}

}  // namespace tolvane
