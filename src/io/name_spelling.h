#pragma once

#include <string>

namespace tolvane {

// Some disks (FUSE ones that ignore case, network shares whose client
// numbers the inodes) give one file another inode under each spelling of
// its name, so that device and inode cannot tell that two names are one
// file. Whether the disk of the open file (or folder) `fd` (AT_FDCWD: the
// working folder) may be one of them; an unknown disk counts as one.
bool OneFileMayHaveTwoInodes(int fd);

// `name` without ASCII case, as such disks compare names.
std::string FoldedName(const std::string& name);

}  // namespace tolvane
