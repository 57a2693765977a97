/*
 * Pairs device and inode into a key for ordered and hashed containers, since an inode number is
 * unique only within its device.
 */
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <compare>
#include <cstddef>
#include <functional>

namespace tolvane {

// Which file this is, whatever its names: its device and inode.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;

  // Orders by device, then inode; defaulting it also supplies the == that hashed containers need.
  auto operator<=>(const FileIdentity&) const = default;

  static FileIdentity Of(const struct stat& info) { return {info.st_dev, info.st_ino}; }
};

}  // namespace tolvane

template <>
struct std::hash<tolvane::FileIdentity> {
  std::size_t operator()(const tolvane::FileIdentity& id) const noexcept {
    // Multiplication binds tighter than ^, so only the inode is multiplied.
    return std::hash<unsigned long long>{}(static_cast<unsigned long long>(id.inode) *
                                               0x9E3779B97F4A7C15ull ^
                                           static_cast<unsigned long long>(id.device));
  }
};
