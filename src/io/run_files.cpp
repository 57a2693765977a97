#include "io/run_files.h"

#include <sys/vfs.h>

#include <algorithm>

namespace tolvane {
namespace {

// Disks on which two spellings of one name may reach one file under two
// inodes: FUSE ones (a case-insensitive exFAT, NTFS or a remote share
// served by a program gives each name it is asked for an inode of its own)
// and network shares whose client numbers the inodes itself. On the others
// a file has one identity whatever name reaches it, and the identity alone
// is enough.
bool MayGiveOneFileTwoInodes(int fd) {
  constexpr long kFuse = 0x65735546;
  constexpr long kCifs = static_cast<long>(0xFF534D42);
  constexpr long kSmb2 = static_cast<long>(0xFE534D42);
  constexpr long kSmb = 0x517B;
  struct statfs info {};
  if (fstatfs(fd, &info) != 0) {
    return true;  // unknown: traced, as costs only memory
  }
  const long type = static_cast<long>(info.f_type);
  return type == kFuse || type == kCifs || type == kSmb2 || type == kSmb;
}

// The identity no file has in practice (device 0 is no disk's), which marks
// an empty slot; should it come all the same, it is kept apart.
constexpr FileIdentity kEmpty{};

}  // namespace

RunFiles::RunFiles() = default;
RunFiles::~RunFiles() = default;

std::size_t RunFiles::Hash(FileIdentity file) {
  // Both halves mixed into every bit: the top ones choose the shard, the
  // low ones the slot.
  std::uint64_t h = (static_cast<std::uint64_t>(file.inode) ^
                     (static_cast<std::uint64_t>(file.device) << 40 |
                      static_cast<std::uint64_t>(file.device) >> 24)) *
                    0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h * 0xBF58476D1CE4E5B9ull);
}

void RunFiles::Add(FileIdentity file) {
  const std::size_t hash = Hash(file);
  Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  shard.files.Insert(file, hash);
}

void RunFiles::Remove(FileIdentity file) {
  const std::size_t hash = Hash(file);
  Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  shard.files.Erase(file, hash);
}

bool RunFiles::Contains(FileIdentity file) const {
  const std::size_t hash = Hash(file);
  const Shard& shard = ShardOf(hash);
  const std::lock_guard lock(shard.mutex);
  return shard.files.Contains(file, hash);
}

bool RunFiles::TracesNames(int fd, dev_t device) {
  // Each shard asks once for each disk, so that jobs need not meet here.
  Shard& shard = ShardOf(Hash({device, 0}));
  const std::lock_guard lock(shard.mutex);
  for (const auto& [known, traced] : shard.traced_devices) {
    if (known == device) {
      return traced;
    }
  }
  const bool traced = MayGiveOneFileTwoInodes(fd);
  shard.traced_devices.emplace_back(device, traced);
  return traced;
}

RunFiles::NameTrace RunFiles::Trace(const std::string& name, const struct stat& file) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return {folded, file.st_dev, file.st_size, file.st_mtim.tv_sec, file.st_mtim.tv_nsec};
}

void RunFiles::AddNamed(const std::string& name, const struct stat& file) {
  const std::lock_guard lock(named_mutex_);
  named_.insert(Trace(name, file));
  any_named_.store(true, std::memory_order_release);
}

bool RunFiles::Made(const std::string& name, const struct stat& file) const {
  if (Contains(FileIdentity::Of(file))) {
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
  while (slots_[slot] != file && slots_[slot] != kEmpty) {
    slot = (slot + 1) & mask;
  }
  return slot;
}

bool RunFiles::IdentitySet::Contains(FileIdentity file, std::size_t hash) const {
  if (file == kEmpty) {
    return has_empty_key_;
  }
  return capacity_ != 0 && slots_[Find(file, hash)] == file;
}

bool RunFiles::IdentitySet::Insert(FileIdentity file, std::size_t hash) {
  if (file == kEmpty) {
    return !std::exchange(has_empty_key_, true);
  }
  if (4 * (size_ + 1) > 3 * capacity_) {
    Grow();
  }
  const std::size_t slot = Find(file, hash);
  if (slots_[slot] == file) {
    return false;
  }
  slots_[slot] = file;
  ++size_;
  return true;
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
  if (slots_[hole] != file) {
    return;
  }
  --size_;
  // Linear probing without markers of the removed: the entries after the
  // hole that would no longer be found move back into it.
  for (std::size_t next = (hole + 1) & mask; slots_[next] != kEmpty; next = (next + 1) & mask) {
    const std::size_t home = Hash(slots_[next]) & mask;
    // Whether `home` lies cyclically in (hole, next]: then it stays.
    const bool stays = hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
    if (!stays) {
      slots_[hole] = slots_[next];
      hole = next;
    }
  }
  slots_[hole] = kEmpty;
}

void RunFiles::IdentitySet::Grow() {
  std::size_t capacity = capacity_ == 0 ? 16 : 2 * capacity_;
  auto slots = std::make_unique<FileIdentity[]>(capacity);  // all kEmpty
  std::swap(slots, slots_);
  std::swap(capacity, capacity_);
  size_ = 0;
  for (std::size_t i = 0; i < capacity; ++i) {
    if (slots[i] != kEmpty) {
      slots_[Find(slots[i], Hash(slots[i]))] = slots[i];
      ++size_;
    }
  }
}

}  // namespace tolvane
