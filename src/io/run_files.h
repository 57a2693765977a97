#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "io/file_identity.h"

namespace tolvane {

// The files one run of the converter made, by identity, shared by its jobs:
// a file the run made is never replaced by another job of the same run (on
// a disk that ignores case, "A.bmp" and "a.bmp" are one file). The output
// layer adds a new file before it gets its name. Thread-safe; jobs that add
// files at once rarely meet, since the files are spread over shards that
// each have their own lock. About 30 to 65 bytes a file.
class RunFiles {
 public:
  RunFiles();
  ~RunFiles();
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  // The file as this run leaves it: its identity, and its size and time of
  // change as a stamp, so that a file another process makes later on an
  // inode that a file of this run had (removed meanwhile) is not taken for
  // this run's own.
  void AddStamped(const struct stat& file);
  // A file that did not get its name after all.
  void Remove(FileIdentity file);
  bool ContainsStamped(const struct stat& file) const;
  // By identity alone (a file added so has no stamp; one added by its stat
  // is found whatever its stamp).
  void Add(FileIdentity file);
  bool Contains(FileIdentity file) const;

  // Some disks (FUSE ones that ignore case) give one file another inode
  // under each spelling of its name. There a file is also known by its
  // name without case, its size and its time of change. Whether the disk
  // of the open file `fd`, which is `file`, is one of them.
  bool TracesNames(int fd, FileIdentity file);
  void AddNamed(const std::string& name, const struct stat& file);
  // Whether the run made this file, found under `name`.
  bool Made(const std::string& name, const struct stat& file) const;

  // Held while a job looks at an existing name and then puts its file over
  // it, so that no other job of the run does the same between the two. A
  // new name needs no hold: it is given without replacing, which fails by
  // itself where the name is taken, and the file is known before.
  std::unique_lock<std::mutex> HoldNaming() { return std::unique_lock(naming_); }

 private:
  // Identities with their stamps in an open-addressed table, 24 bytes a
  // slot, at most three quarters full.
  class IdentitySet {
   public:
    void Insert(FileIdentity file, std::uint64_t stamp, std::size_t hash);
    void Erase(FileIdentity file, std::size_t hash);
    // Any stamp where `stamp` is none.
    bool Contains(FileIdentity file, std::optional<std::uint64_t> stamp, std::size_t hash) const;

   private:
    struct Slot {
      FileIdentity file;
      std::uint64_t stamp = 0;
    };
    std::size_t Find(FileIdentity file, std::size_t hash) const;  // its slot, or an empty one
    void Grow();

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;  // a power of two
    std::size_t size_ = 0;
    bool has_empty_key_ = false;  // the one identity that marks an empty slot
    std::uint64_t empty_key_stamp_ = 0;
  };
  struct Shard {
    mutable std::mutex mutex;
    IdentitySet files;
    std::vector<std::pair<dev_t, bool>> traced_devices;  // TracesNames, once a device
  };
  static constexpr std::size_t kShardBits = 6;
  static std::size_t Hash(FileIdentity file);
  static std::uint64_t Stamp(const struct stat& file);
  Shard& ShardOf(std::size_t hash) { return shards_[hash >> (64 - kShardBits)]; }
  const Shard& ShardOf(std::size_t hash) const { return shards_[hash >> (64 - kShardBits)]; }

  using NameTrace = std::tuple<std::string, dev_t, off_t, time_t, long>;
  static NameTrace Trace(const std::string& name, const struct stat& file);

  std::array<Shard, std::size_t{1} << kShardBits> shards_;
  mutable std::mutex named_mutex_;
  std::set<NameTrace> named_;
  std::atomic<bool> any_named_{false};
  std::mutex naming_;
};

}  // namespace tolvane
