#pragma once

#include <sys/types.h>

#include <compare>
#include <map>
#include <optional>
#include <string>

namespace tolvane {

// Which file a path stands for, whatever its spelling: the device and inode
// of the file, or, for a file not made yet, of the deepest folder on its
// path that exists, with the rest of the path below that folder. Two paths
// with the same identity reach the same file, so "t.bmp", "./t.bmp" and
// "link-to-here/t.bmp" are one output.
struct PathIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::string rest;  // "" for a file that exists

  auto operator<=>(const PathIdentity&) const = default;
};

// The identity of the file that `path` opens, links followed; none when it
// does not exist.
std::optional<PathIdentity> ExistingFileIdentity(const std::string& path);

// Identities of the files that paths would write; remembers the folders it
// has looked up, for batches with many outputs in one folder not yet made.
class OutputIdentities {
 public:
  PathIdentity Of(const std::string& path);

 private:
  std::map<std::string, PathIdentity> folders_;
};

}  // namespace tolvane
