/*
 * Tells whether two names reach one file: by identity first, then by folder and caseless name
 * where the disk's type makes inodes unreliable.
 */
#include "io/same_file.h"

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
  // AT_FDCWD is no open descriptor: fstatfs would fail on it, and the working folder would count
  // as unreliable on any disk.
  if ((fd == AT_FDCWD ? statfs(".", &info) : fstatfs(fd, &info)) != 0) {
    return true;
  }
  const long type = static_cast<long>(info.f_type);
  return type == kFuse || type == kCifs || type == kSmb2 || type == kSmb;
}

bool IsSameFile(const NamedFile& a, const NamedFile& b) {
  if (a.file == b.file) {
    return true;
  }
  // Without the folder check, "A.bmp" and "a.bmp" in two different folders would pass for one
  // file.
  return (a.identity_unreliable || b.identity_unreliable) && a.folder == b.folder &&
         EqualWithoutAsciiCase(a.name, b.name);
}

std::string FoldedName(std::string_view name) {
  return AsciiFolded(name);
}

}  // namespace tolvane
