#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "cli/folder_table.h"
#include "io/file_identity.h"

namespace tolvane {

// Whether a file name ends in ".ras", in any letter case.
bool HasRasExtension(std::string_view name);

// What one folder holds that a walk wants: its folders and its ras files
// (regular files, or symbolic links to them), in the byte order of their
// names. Symbolic links to folders are not followed.
struct FolderListing {
  struct Entry {
    std::uint32_t name_at = 0;  // in `names`
    std::uint32_t name_size = 0;
    FolderIndex folder = kNoFolder;  // a folder; kNoFolder: a ras file
    FileIdentity identity;           // a file's, links followed
    std::uint64_t bytes = 0;
    // A name that could not be looked at for a reason other than its being
    // gone meanwhile (errno): a failure of the run, never a silent skip.
    int error = 0;
  };
  std::string names;
  std::vector<Entry> entries;
  std::optional<std::string> failure;  // "Cannot open folder PATH: REASON"

  std::string_view NameOf(const Entry& entry) const {
    return std::string_view(names).substr(entry.name_at, entry.name_size);
  }
};

// Reads the roots and every folder below them, several folders at once.
// Each folder is opened inside the one it lies in (see FolderTable), and
// each ras file looked at once (fstatat), for its identity and size. For
// tests, the moment "folder-listed" (see io/test_hooks.h) comes when a
// folder's names are read and none is looked at yet.
class FolderWalk {
 public:
  FolderWalk(FolderTable& folders, unsigned threads) : folders_(folders), threads_(threads) {}

  void Walk(std::span<const FolderIndex> roots);

  // What the walk found in the folder; null for one it never reached. The
  // listing may be taken away once used.
  FolderListing* ListingOf(FolderIndex folder);

 private:
  void Work();
  void StartWalkersLocked(std::unique_lock<std::mutex>& lock);
  FolderListing Read(FolderIndex folder);

  FolderTable& folders_;
  const unsigned threads_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::vector<FolderIndex> waiting_;
  unsigned busy_ = 0;
  std::size_t idle_ = 0;      // walkers waiting for a folder
  std::size_t starting_ = 0;  // walkers being started, not yet among the helpers
  std::vector<std::jthread> helpers_;
  bool out_of_memory_ = false;  // a walker found no memory: the walk stops
  std::unordered_map<FolderIndex, FolderListing> listings_;
};

}  // namespace tolvane
