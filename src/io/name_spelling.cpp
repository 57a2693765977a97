/*
 * Checks a disk's statfs type against four kinds whose inodes cannot settle identity, and folds
 * ASCII case for comparing names instead.
 */
#include "io/name_spelling.h"

#include <fcntl.h>
#include <sys/vfs.h>

#include "io/ascii_case.h"

namespace tolvane {

bool OneFileMayHaveTwoInodes(int fd) {
  constexpr long kFuse = 0x65735546;
  constexpr long kCifs = static_cast<long>(0xFF534D42);
  constexpr long kSmb2 = static_cast<long>(0xFE534D42);
  constexpr long kSmb = 0x517B;
  struct statfs info {};
  // AT_FDCWD is no open descriptor, so fstatfs would fail on it.
  if ((fd == AT_FDCWD ? statfs(".", &info) : fstatfs(fd, &info)) != 0) {
    return true;
  }
  const long type = static_cast<long>(info.f_type);
  return type == kFuse || type == kCifs || type == kSmb2 || type == kSmb;
}

std::string FoldedName(const std::string& name) {
  return AsciiFolded(name);
}

}  // namespace tolvane
