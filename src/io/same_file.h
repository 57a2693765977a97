#pragma once

#include <string>
#include <string_view>

#include "io/file_identity.h"

namespace tolvane {

// Some disks (FUSE ones that ignore case, network shares whose client
// numbers the inodes) give one file another inode under each spelling of
// its name, so that device and inode cannot tell that two names are one
// file. Whether the disk of the open file (or folder) `fd` (AT_FDCWD: the
// working folder) may be one of them; an unknown disk counts as one.
bool OneFileMayHaveTwoInodes(int fd);

// A file as one of its names reaches it: its identity, the identity of the
// folder that holds the name and the name there, and whether its disk may
// give one file two inodes (OneFileMayHaveTwoInodes).
struct NamedFile {
  FileIdentity file;
  FileIdentity folder;
  std::string_view name;
  bool identity_unreliable = false;
};

// Is this the same file? One identity; or, where either disk may give one
// file two inodes, one folder and names equal without ASCII case, as such
// disks compare names.
bool IsSameFile(const NamedFile& a, const NamedFile& b);

// `name` as IsSameFile compares names on such a disk, for keys and hashes
// of names that it then compares.
std::string FoldedName(std::string_view name);

}  // namespace tolvane
