#include "io/run_files.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "io/same_file.h"

namespace tolvane {
namespace {

// The identity no file has in practice (device 0 is no disk's), which marks
// an empty slot; should it come all the same, it is kept apart.
constexpr FileIdentity kEmpty{};

}  // namespace

RunFiles::RunFiles() = default;
RunFiles::~RunFiles() = default;

std::size_t RunFiles::Hash(FileIdentity file) {
  // Both halves mixed into every bit: the top ones choose the shard, the
  // low ones the slot.
  const auto device = static_cast<std::uint64_t>(file.device);
  std::uint64_t h =
      (static_cast<std::uint64_t>(file.inode) ^ std::rotl(device, 40)) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
}

std::uint64_t RunFiles::Stamp(const struct stat& file) {
  std::uint64_t h = static_cast<std::uint64_t>(file.st_size) * 0x9E3779B97F4A7C15ull;
  h = (h ^ static_cast<std::uint64_t>(file.st_mtim.tv_sec)) * 0xBF58476D1CE4E5B9ull;
  h = (h ^ static_cast<std::uint64_t>(file.st_mtim.tv_nsec)) * 0x94D049BB133111EBull;
  return h ^ (h >> 31);
}

void RunFiles::AddStamped(const struct stat& info) {
  const FileIdentity file = FileIdentity::Of(info);
  const std::size_t hash = Hash(file);
  Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  shard.files.Insert(file, Stamp(info), hash);
}

void RunFiles::Remove(FileIdentity file) {
  const std::size_t hash = Hash(file);
  Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  shard.files.Erase(file, hash);
}

void RunFiles::Add(FileIdentity file) {
  const std::size_t hash = Hash(file);
  Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  shard.files.Insert(file, 0, hash);
}

bool RunFiles::Contains(FileIdentity file) const {
  const std::size_t hash = Hash(file);
  const Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  return shard.files.Contains(file, std::nullopt, hash);
}

bool RunFiles::ContainsStamped(const struct stat& info) const {
  const FileIdentity file = FileIdentity::Of(info);
  const std::size_t hash = Hash(file);
  const Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  return shard.files.Contains(file, Stamp(info), hash);
}

bool RunFiles::TracesNames(int fd, FileIdentity file) {
  // The file's own shard, which asks once for each disk: jobs need not
  // meet here.
  const dev_t device = file.device;
  Shard& shard = ShardOf(Hash(file));
  const std::lock_guard lock(shard.mutex);
  for (const auto& [known, traced] : shard.traced_devices) {
    if (known == device) {
      return traced;
    }
  }
  const bool traced = OneFileMayHaveTwoInodes(fd);
  shard.traced_devices.emplace_back(device, traced);
  return traced;
}

RunFiles::NameTrace RunFiles::Trace(const std::string& name, const struct stat& file) {
  return {FoldedName(name), file.st_dev, file.st_size, file.st_mtim.tv_sec, file.st_mtim.tv_nsec};
}

void RunFiles::AddNamed(const std::string& name, const struct stat& file) {
  const std::lock_guard lock(named_mutex_);
  named_.insert(Trace(name, file));
  any_named_.store(true, std::memory_order_release);
}

bool RunFiles::Made(const std::string& name, const struct stat& file) const {
  if (ContainsStamped(file)) {
    return true;
  }
  if (!any_named_.load(std::memory_order_acquire)) {
    return false;
  }
  const std::lock_guard lock(named_mutex_);
  return named_.contains(Trace(name, file));
}

std::size_t RunFiles::IdentitySet::Find(FileIdentity file, std::size_t hash) const {
  const std::size_t mask = capacity_ - 1;
  std::size_t slot = hash & mask;
  while (slots_[slot].file != file && slots_[slot].file != kEmpty) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

bool RunFiles::IdentitySet::Contains(FileIdentity file, std::optional<std::uint64_t> stamp,
                                     std::size_t hash) const {
  if (file == kEmpty) {
    return has_empty_key_ && (!stamp || empty_key_stamp_ == *stamp);
  }
  if (capacity_ == 0) {
    return false;
  }
  const Slot& slot = slots_[Find(file, hash)];
  return slot.file == file && (!stamp || slot.stamp == *stamp);
}

void RunFiles::IdentitySet::Insert(FileIdentity file, std::uint64_t stamp, std::size_t hash) {
  if (file == kEmpty) {
    has_empty_key_ = true;
    empty_key_stamp_ = stamp;
    return;
  }
  if (4 * (size_ + 1) > 3 * capacity_) {
    Grow();
  }
  Slot& slot = slots_[Find(file, hash)];
  if (slot.file != file) {
    ++size_;
  }
  slot = {file, stamp};  // a later file of this run on the same inode: the later stamp
}

void RunFiles::IdentitySet::Erase(FileIdentity file, std::size_t hash) {
  if (file == kEmpty) {
    has_empty_key_ = false;
    return;
  }
  if (capacity_ == 0) {
    return;
  }
  const std::size_t mask = capacity_ - 1;
  std::size_t hole = Find(file, hash);
  if (slots_[hole].file != file) {
    return;
  }
  --size_;
  // Linear probing without markers of the removed: the entries after the
  // hole that would no longer be found move back into it.
  for (std::size_t next = (hole + 1) & mask; slots_[next].file != kEmpty;
       next = (next + 1) & mask) {
    const std::size_t home = Hash(slots_[next].file) & mask;
    // Whether `home` lies cyclically in (hole, next]: then it stays.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!stays) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = {};
}

void RunFiles::IdentitySet::Grow() {
  std::size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
  auto slots = std::make_unique<Slot[]>(capacity);  // all kEmpty
  std::swap(slots, slots_);
  std::swap(capacity, capacity_);
  size_ = 0;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (slots[i].file != kEmpty) {
      slots_[Find(slots[i].file, Hash(slots[i].file))] = slots[i];
      ++size_;
    }
  }
}

}  // namespace tolvane
