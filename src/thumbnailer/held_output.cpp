#include "thumbnailer/held_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "base/error.h"
#include "io/proc_fd_path.h"
#include "io/signal_cleanup.h"
#include "io/write_loop.h"

namespace tolvane {
namespace {

// The file being written, for the signal handler to empty: a thumbnail cut
// short would otherwise be read as a whole one.
std::atomic<int> file_being_written{-1};

void EmptyTheFileBeingWritten(int /*signal_number*/) noexcept {
  const int fd = file_being_written.load();
  if (fd >= 0) {
    (void)ftruncate(fd, 0);
  }
}

bool IsCallersEmptyFile(const struct stat& info, FileIdentity input) {
  return S_ISREG(info.st_mode) && info.st_size == 0 && info.st_nlink == 1 &&
         info.st_uid == geteuid() && FileIdentity::Of(info) != input;
}

}  // namespace

HeldOutput::HeldOutput(const std::string& path, FileIdentity input) : path_(path) {
  // Looked at without following a link and without opening what the name
  // holds (a FIFO or a device is never opened here), then opened for
  // writing through that very file, so that a name swapped meanwhile
  // cannot lead the write elsewhere.
  const UniqueFd look(open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!look.Valid() || fstat(look.Get(), &info) != 0 || !IsCallersEmptyFile(info, input)) {
    return;
  }
  UniqueFd file(open(ProcFdPath(look.Get()).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
  struct stat opened {};
  if (!file.Valid() || fstat(file.Get(), &opened) != 0 ||
      FileIdentity::Of(opened) != FileIdentity::Of(info) || !IsCallersEmptyFile(opened, input)) {
    return;
  }
  file_ = std::move(file);
}

void HeldOutput::Write(const std::uint8_t* data, std::size_t size) {
  // Content that appeared since the look is someone's: never written over.
  struct stat info {};
  if (fstat(file_.Get(), &info) != 0 || info.st_size != 0) {
    throw Error(ErrorKind::kCannotCreate, path_, info.st_size != 0 ? EEXIST : errno);
  }
  static const bool kNoteSet = (SetEndingNote(&EmptyTheFileBeingWritten), true);
  (void)kNoteSet;
  file_being_written.store(file_.Get());
  try {
    WriteFully(file_.Get(), data, size, off_t{0}, path_);
  } catch (...) {
    Empty();
    throw;
  }
  file_being_written.store(-1);
}

void HeldOutput::Empty() noexcept {
  file_being_written.store(-1);
  (void)ftruncate(file_.Get(), 0);
}

}  // namespace tolvane
