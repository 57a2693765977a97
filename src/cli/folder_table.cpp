#include "cli/folder_table.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/error.h"
#include "cli/paths.h"
#include "io/folder_cleanup.h"

namespace tolvane {
namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

std::string Reason(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);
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
  for (const Node& node : nodes_) {
    if (node.fd >= 0) {
      close(node.fd);
    }
  }
  for (const int fd : retired_) {
    close(fd);
  }
}

FolderIndex FolderTable::Named(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto [place, fresh] = named_.try_emplace(path, static_cast<FolderIndex>(nodes_.size()));
  if (fresh) {
    Node& node = nodes_.emplace_back();
    node.name = path;
    node.links = Links::kFollowedAtFirst;
  }
  return place->second;
}

FolderIndex FolderTable::Child(FolderIndex parent, std::string_view name, Links links) {
  const std::lock_guard lock(mutex_);
  const auto [place, fresh] = children_.try_emplace(ChildKey{parent, std::string(name)},
                                                    static_cast<FolderIndex>(nodes_.size()));
  if (fresh) {
    Node& node = nodes_.emplace_back();
    node.parent = parent;
    node.name = name;
    node.links = links;
  }
  return place->second;
}

FolderTable::Lease FolderTable::Open(FolderIndex folder, bool make) {
  const std::lock_guard lock(mutex_);
  const int fd = OpenLocked(folder, make);
  Node& node = nodes_[folder];
  ++node.users;
  MakeBusyLocked(folder);
  TrimLocked();
  return Lease(this, folder, fd);
}

void FolderTable::Adopt(FolderIndex folder, int fd, FileIdentity identity) {
  const std::lock_guard lock(mutex_);
  Node& node = nodes_[folder];
  node.known = true;
  node.identity = identity;
  if (node.fd >= 0) {
    close(fd);
    return;
  }
  HoldLocked(folder, fd);
  TrimLocked();
}

bool FolderTable::ForgetIfRemoved(FolderIndex folder) {
  const std::lock_guard lock(mutex_);
  Node& node = nodes_[folder];
  struct stat info {};
  if (node.fd < 0 || fstat(node.fd, &info) != 0 || info.st_nlink != 0) {
    return false;
  }
  // Leases still out keep the descriptor they have; it is closed when the
  // node is next trimmed, and the node is opened afresh.
  MakeBusyLocked(folder);
  if (node.users == 0) {
    close(node.fd);
  } else {
    retired_.push_back(node.fd);
  }
  --open_;
  node.fd = -1;
  node.known = false;
  return true;
}

std::optional<FileIdentity> FolderTable::Identity(FolderIndex folder) const {
  const std::lock_guard lock(mutex_);
  const Node& node = nodes_[folder];
  return node.known ? std::optional(node.identity) : std::nullopt;
}

void FolderTable::NoteIdentity(FolderIndex folder, FileIdentity identity) {
  const std::lock_guard lock(mutex_);
  nodes_[folder].known = true;
  nodes_[folder].identity = identity;
}

std::string FolderTable::Shown(FolderIndex folder) const {
  const std::lock_guard lock(mutex_);
  return ShownLocked(folder);
}

FolderIndex FolderTable::Parent(FolderIndex folder) const {
  const std::lock_guard lock(mutex_);
  return nodes_[folder].parent;
}

std::size_t FolderTable::Size() const {
  const std::lock_guard lock(mutex_);
  return nodes_.size();
}

std::string FolderTable::ShownLocked(FolderIndex folder) const {
  std::vector<FolderIndex> chain;
  for (FolderIndex at = folder; at != kNoFolder; at = nodes_[at].parent) {
    chain.push_back(at);
  }
  std::string shown;
  for (auto at = chain.rbegin(); at != chain.rend(); ++at) {
    shown = JoinPath(shown, nodes_[*at].name);
  }
  return shown;
}

// Reaches the folder from its nearest open ancestor (or its root's path),
// checking every folder on the way against its recorded identity.
int FolderTable::OpenLocked(FolderIndex folder, bool make) {
  if (nodes_[folder].fd >= 0) {
    return nodes_[folder].fd;
  }
  std::vector<FolderIndex> chain;  // the folders to open, the deepest first
  FolderIndex at = folder;
  while (at != kNoFolder && nodes_[at].fd < 0) {
    chain.push_back(at);
    at = nodes_[at].parent;
  }
  int parent_fd = at == kNoFolder ? AT_FDCWD : nodes_[at].fd;
  int fd = -1;
  for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
    bool made = false;
    fd = OpenStep(*step, parent_fd, make, made);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
      const int error = errno;
      close(fd);
      throw Error("Cannot open folder " + ShownLocked(*step) + ": " + Reason(error));
    }
    Node& node = nodes_[*step];
    const FileIdentity identity = FileIdentity::Of(info);
    if (node.known && node.identity != identity && !made) {
      close(fd);
      throw Error(ErrorKind::kFolderChanged, ShownLocked(*step), 0);
    }
    node.known = true;
    node.identity = identity;
    HoldLocked(*step, fd);
    parent_fd = fd;
  }
  return nodes_[folder].fd;
}

// Opens one folder inside its open parent; makes it first when asked and
// missing. A root is reached by its path, links followed, as the user named
// it; below a root, links are followed only at the first open of a folder
// that existed (an output folder taken as it stands).
int FolderTable::OpenStep(FolderIndex folder, int parent_fd, bool make, bool& made) {
  Node& node = nodes_[folder];
  const bool root = node.parent == kNoFolder;
  const bool follow = root || (node.links == Links::kFollowedAtFirst && !node.known);
  const int flags = kFolderFlags | (follow ? 0 : O_NOFOLLOW);
  // A root named "" is the working folder (shown as nothing before a name).
  const char* const reached = root && node.name.empty() ? "." : node.name.c_str();
  int fd = openat(parent_fd, reached, flags);
  if (fd < 0 && errno == ENOENT && make) {
    int result = 0;
    if (root) {
      // The user's path: its missing folders are made one by one, as mkdir -p does.
      const auto [above, name] = SplitPath(node.name);
      if (above != node.name && access(above.c_str(), F_OK) != 0 && errno == ENOENT) {
        const std::string parent_path = above;
        FolderTable helper(1);
        const FolderIndex up = helper.Named(parent_path);
        helper.Open(up, true);  // raises for a parent that cannot be made
      }
      result = MakeFolderRemovedIfLeftEmpty(node.name);
    } else {
      result =
          MakeFolderRemovedIfLeftEmpty(parent_fd, node.name, nodes_[node.parent].made, &node.made);
    }
    const int error = errno;
    if (result == 0) {
      made = true;
      node.links = Links::kNotFollowed;  // the run's own folder: never a link
    } else if (error != EEXIST) {
      throw Error("Cannot create folder " + ShownLocked(folder) + ": " + Reason(error));
    }
    fd = openat(parent_fd, node.name.c_str(), made ? (kFolderFlags | O_NOFOLLOW) : flags);
  }
  if (fd < 0) {
    const int error = errno;
    // A link, or a file, where a folder was.
    if ((error == ELOOP && !follow) || (error == ENOTDIR && node.known)) {
      throw Error(ErrorKind::kFolderChanged, ShownLocked(folder), 0);
    }
    if (make && error == ENOTDIR) {
      throw Error("Cannot create folder " + ShownLocked(folder) + ": " + Reason(error));
    }
    throw Error("Cannot open folder " + ShownLocked(folder) + ": " + Reason(error));
  }
  return fd;
}

void FolderTable::HoldLocked(FolderIndex folder, int fd) {
  Node& node = nodes_[folder];
  node.fd = fd;
  ++open_;
  if (node.users == 0) {
    MakeIdleLocked(folder);
  }
}

void FolderTable::MakeIdleLocked(FolderIndex folder) noexcept {
  Node& node = nodes_[folder];
  node.idle = true;
  node.idle_before = idle_last_;
  node.idle_after = kNoFolder;
  (idle_last_ == kNoFolder ? idle_first_ : nodes_[idle_last_].idle_after) = folder;
  idle_last_ = folder;
}

void FolderTable::MakeBusyLocked(FolderIndex folder) noexcept {
  Node& node = nodes_[folder];
  if (!node.idle) {
    return;
  }
  (node.idle_before == kNoFolder ? idle_first_ : nodes_[node.idle_before].idle_after) =
      node.idle_after;
  (node.idle_after == kNoFolder ? idle_last_ : nodes_[node.idle_after].idle_before) =
      node.idle_before;
  node.idle = false;
}

void FolderTable::TrimLocked() noexcept {
  while (open_ > kept_ && idle_first_ != kNoFolder) {
    Node& node = nodes_[idle_first_];
    MakeBusyLocked(idle_first_);
    close(node.fd);
    node.fd = -1;
    --open_;
  }
}

void FolderTable::ReleaseLease(FolderIndex folder) noexcept {
  const std::lock_guard lock(mutex_);
  Node& node = nodes_[folder];
  if (--node.users == 0 && node.fd >= 0) {
    MakeIdleLocked(folder);
    TrimLocked();
  }
}

}  // namespace tolvane
