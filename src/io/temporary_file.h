#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

#include "io/unique_fd.h"

namespace tolvane {

class TemporaryName;

// The new file of a rename, written in the target's folder before it takes
// the target's name. It has no name while it is written (O_TMPFILE), so
// nothing is left even when the process is killed, but for the moment of a
// replacing rename, for which it takes a random name, locked as a named
// temporary's is. Where the file system has
// no such files it gets a short random name ".tolvane-…" that the handlers
// of the ending signals remove (see temporary_name.h), and holds a lock
// while it lives, until it has its name (also after Close), so that a
// later run can tell it from one that a killed run left
// (stale_temporaries.h).
class TemporaryFile {
 public:
  // Makes the file in `folder` (a descriptor the caller keeps open); none
  // when the folder takes no new file, with errno set.
  // `mode`: its permission bits, before the umask.
  static std::unique_ptr<TemporaryFile> Create(int folder, mode_t mode = 0666);
  // Removes the file unless it was named.
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int Fd() const { return fd_.Get(); }

  // Gives the file `name` in the folder: over an existing file when
  // `replace`, else only where the name is free. Returns false, with errno
  // set, when it could not (EEXIST: the name is taken).
  bool Name(const std::string& name, bool replace);

  // Closes the written descriptor; false when the system reports an error
  // (some file systems report a failed write only here). Before the file
  // is named, a second descriptor keeps it (and a named temporary's lock)
  // until it is named or removed, so a failure here can still leave every
  // name as it was.
  bool Close();

  // Whether the file has a name of its own while it is written.
  bool HasName() const { return name_ != nullptr; }

 private:
  TemporaryFile(int folder, UniqueFd fd, std::unique_ptr<TemporaryName> name);

  int folder_;
  UniqueFd fd_;
  // The file once fd_ is closed before the name: a second descriptor of
  // the open file (which holds a named temporary's lock).
  UniqueFd lock_;
  std::unique_ptr<TemporaryName> name_;  // none for an unnamed file
  bool named_ = false;
};

// Exactly the names TemporaryFile gives its files: ".tolvane-" and 16
// hexadecimal digits.
bool IsTemporaryName(std::string_view name);

}  // namespace tolvane
