/*
 * Gathers bytes from a fixed buffer into a name that may span several reads, passing it on once
 * its separator or the end of input comes.
 */
#include "cli/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "io/unique_fd.h"

namespace tolvane {

FileIdentity ReadFileList(const std::string& path, char separator,
                          const std::function<void(std::string_view name)>& each) {
  UniqueFd owned;
  int fd = STDIN_FILENO;
  if (path != "-") {
    owned.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!owned.Valid()) {
      throw Error(ErrorKind::kCannotOpen, path, errno);
    }
    fd = owned.Get();
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw Error(ErrorKind::kCannotOpen, path, errno);
  }
  // Opening a folder read-only succeeds, so without this check only the read would fail.
  if (S_ISDIR(info.st_mode)) {
    throw Error("the file list is a folder");
  }
  std::string name;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Error(ErrorKind::kReadFailed, path, errno);
    }
    if (got == 0) {
      break;
    }
    for (const char* c = buffer; c < buffer + got; ++c) {
      if (*c != separator) {
        name += *c;
      } else if (!name.empty()) {
        // The view points into `name`, reused for the next one, so `each` must copy what it keeps.
        each(name);
        name.clear();
      }
    }
  }
  // With '\n', "a\n\nb" gives "a" above and "b" here.
  if (!name.empty()) {
    each(name);
  }
  return FileIdentity::Of(info);
}

}  // namespace tolvane
