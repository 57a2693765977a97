#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "io/file_identity.h"
#include "io/folder_cleanup.h"

namespace tolvane {

using FolderIndex = std::uint32_t;
inline constexpr FolderIndex kNoFolder = UINT32_MAX;

// The folders a run reads from and writes into, each opened relative to the
// one it lies in, so that nothing swapped in while the run works (a link in
// place of a folder) can lead it elsewhere. A folder is named once: by the
// path the user gave (a root, reached from the working folder with links
// followed), or by its name inside another folder of the table.
//
// Descriptors are few: those of folders no job uses at the moment are kept
// in a cache of bounded size, the least recently used closed first. Each
// folder's device and inode are recorded when it is first opened; when one
// must be opened again, it is reached from the nearest ancestor still open,
// and a folder whose identity differs is refused ("the folder changed during
// the run"). Thread-safe.
class FolderTable {
 public:
  enum class Links {
    kNotFollowed,      // a folder found by the walk, or made by the run
    kFollowedAtFirst,  // an output folder that existed: taken as it stands
  };

  explicit FolderTable(std::size_t kept_descriptors);
  ~FolderTable();
  FolderTable(const FolderTable&) = delete;
  FolderTable& operator=(const FolderTable&) = delete;

  // A folder the user named; the same text gives the same folder.
  FolderIndex Named(const std::string& path);
  // The folder `name` inside `parent`; the same pair gives the same folder.
  FolderIndex Child(FolderIndex parent, std::string_view name, Links links);

  // A folder open for as long as the lease lives.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    int Descriptor() const { return fd_; }

   private:
    friend class FolderTable;
    Lease(FolderTable* table, FolderIndex folder, int fd)
        : table_(table), folder_(folder), fd_(fd) {}
    void Release();
    FolderTable* table_ = nullptr;
    FolderIndex folder_ = kNoFolder;
    int fd_ = -1;
  };

  // Opens the folder (or takes it from the cache). With `make`, a folder
  // that is missing, and those above it up to a root, are made (and noted
  // for removal while empty, see folder_cleanup.h), also those held here
  // that were removed meanwhile (see ForgetIfRemoved). Raises "Cannot open
  // folder PATH: REASON", "Cannot create folder PATH: REASON", or
  // ErrorKind::kFolderChanged.
  Lease Open(FolderIndex folder, bool make);
  // The same where the folder is open already, without a system call; an
  // empty lease (descriptor -1) where it is not.
  Lease OpenIfOpen(FolderIndex folder);

  // With `flush`, each folder the table makes is flushed into the folder
  // that holds it (fsync of that one) before it is used, so that a file
  // flushed into it keeps its path through a power cut. Set before use.
  void FlushMadeFolders(bool flush) { flush_made_ = flush; }

  // The walk has opened the folder itself: the descriptor is taken over
  // (kept or closed, as the cache has room) and its identity recorded.
  void Adopt(FolderIndex folder, int fd, FileIdentity identity);

  // When the folder's held descriptor reaches a folder that has been removed
  // (another run took it away while empty), it is forgotten, so that the
  // next Open with `make` makes it again, and so are the removed folders
  // above it. Returns whether it was.
  bool ForgetIfRemoved(FolderIndex folder);

  // Whether the run made the folder; for the thread that opened it, or one
  // that took a lease after.
  bool MadeByRun(FolderIndex folder) const noexcept;

  // A file of the run has been named in `folder`: where the run made it,
  // the run's end leaves it (and the folders it made above it) be.
  void NoteHoldsAFile(FolderIndex folder) const noexcept;

  // Closes the descriptors of every folder no lease holds, for a run that
  // found the limit on open files reached; they are opened again as needed.
  void CloseIdle() noexcept;

  // The identity recorded when the folder was first opened.
  std::optional<FileIdentity> Identity(FolderIndex folder) const;
  // Records the identity of a named folder without opening it.
  void NoteIdentity(FolderIndex folder, FileIdentity identity);

  // The folder's path for messages: its root's text and the names below,
  // and `name` after them when given. Takes no lock: a folder's name and
  // place never change.
  std::string Shown(FolderIndex folder, std::string_view name = {}) const;
  // The same without memory, in `buffer`: where it does not fit, its end
  // after "...".
  std::string_view ShownInto(FolderIndex folder, std::string_view name, char* buffer,
                             std::size_t size) const noexcept;
  std::size_t Size() const;

 private:
  struct Node {
    // Set when the node is made, never changed.
    FolderIndex parent = kNoFolder;
    std::string name;  // the path for a root
    // Changed only by the thread that opens the folder (see `opening`).
    Links links = Links::kNotFollowed;
    // Set by the thread that makes the folder; read by jobs that hold it,
    // while another may make it again (see ForgetIfRemoved).
    std::atomic<const MadeFolder*> made{nullptr};  // the note of a folder the run made
    std::atomic<bool> made_by_run{false};          // also a root the run made
    // The rest under the table's lock, except where said.
    bool known = false;  // identity recorded
    FileIdentity identity;
    // Read without the lock by a lease taken while others are out: a
    // folder with users is never closed.
    std::atomic<int> fd{-1};
    // Leases out. Raised without the lock only from above 0, so it leaves
    // 0 only under the lock, where a folder without users may be closed.
    std::atomic<std::uint32_t> users{0};
    bool opening = false;  // a thread opens it, with the lock let go
    // In the list of idle folders while open and unused; linked through the
    // nodes, so that a lease's end needs no memory.
    bool idle = false;
    FolderIndex idle_before = kNoFolder;
    FolderIndex idle_after = kNoFolder;
  };
  struct ChildKey {
    FolderIndex parent;
    std::string name;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    std::size_t operator()(const ChildKey& key) const noexcept {
      return std::hash<std::string>{}(key.name) * 31 + key.parent;
    }
  };
  // What an opening thread knows of a folder on its way.
  struct Step {
    FolderIndex folder;
    bool known;
    FileIdentity identity;
    int fd = -1;
    bool made = false;
  };

  // Nodes in segments that never move, the first of kFirstSegment nodes and
  // each next one twice the one before, so that a node is found without the
  // lock while others are added.
  static constexpr std::size_t kFirstSegment = 256;
  static constexpr std::size_t kSegments = 25;
  static std::pair<std::size_t, std::size_t> SegmentOf(FolderIndex folder) noexcept;
  Node& At(FolderIndex folder) const noexcept;
  FolderIndex AddNodeLocked();

  Lease LeaseInUse(FolderIndex folder);
  Lease LeaseIfOpenLocked(FolderIndex folder);
  Lease OpenSlow(FolderIndex folder, bool make);
  // Forgets the folders from `folder` up that have been removed.
  void ForgetRemovedOnTheWay(FolderIndex folder);
  static constexpr int kMakeAttempts = 4;
  static constexpr int kLooksBeforeSleep = 1 << 12;
  void AwaitOpened(std::unique_lock<std::mutex>& lock);
  void OpenStep(Step& step, int parent_fd, bool make);
  static void FlushFolderHolding(int parent, const std::string& name, const std::string& shown);
  bool ForgetIfRemovedLocked(FolderIndex folder);
  void HoldLocked(FolderIndex folder, int fd);
  void IdleIfUnusedLocked(FolderIndex folder) noexcept;
  void MakeIdleLocked(FolderIndex folder) noexcept;
  void MakeBusyLocked(FolderIndex folder) noexcept;
  static constexpr std::size_t kClosedAtOnce = 8;
  std::size_t TrimLocked(std::array<int, kClosedAtOnce>& closed, std::size_t keep) noexcept;
  void FinishTrim() noexcept;
  void TrimTo(std::size_t keep) noexcept;
  static void CloseAll(const std::array<int, kClosedAtOnce>& closed, std::size_t count) noexcept;
  void ReleaseLease(FolderIndex folder) noexcept;

  const std::size_t kept_;
  bool flush_made_ = false;
  mutable std::mutex mutex_;
  std::condition_variable opened_;              // an opening thread is done
  std::atomic<std::uint64_t> opened_count_{0};  // how many have been; changed under the lock
  std::atomic<Node*> segments_[kSegments] = {};
  std::size_t size_ = 0;
  std::unordered_map<std::string, FolderIndex> named_;
  std::unordered_map<ChildKey, FolderIndex, ChildKeyHash> children_;
  FolderIndex idle_first_ = kNoFolder;  // the least recently used
  FolderIndex idle_last_ = kNoFolder;
  std::size_t open_ = 0;
  std::size_t on_the_way_ = 0;  // kept open by threads that open a way down
  std::vector<int> retired_;    // of removed folders, still leased when forgotten
};

}  // namespace tolvane
