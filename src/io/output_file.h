#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "io/unique_fd.h"

namespace tolvane {

class TemporaryName;

// Writes one file so that a failure or an interruption loses nothing that
// can be kept. There are three ways, chosen for the target:
//
//   kRename   A new file, or the replacement of a regular file, is written as
//             a temporary file in the target's folder. The temporary has no
//             name while it is written (O_TMPFILE), so nothing is left behind
//             even when the process is killed; it is given a name only to be
//             renamed over the target. Where the file system has no such
//             files, it gets a short random name that a handler of SIGINT,
//             SIGTERM and SIGHUP removes (see signal_cleanup.h). A replaced
//             file keeps its permission bits, owner and group, and is flushed
//             to the disk before the rename.
//   kInPlace  An existing regular file that a rename would harm or cannot
//             replace: it has a second hard link, its owner or group could
//             not be kept, or its folder takes no new file or no rename (an
//             unwritable or sticky folder, a mount point). Its new size is
//             reserved first, so that a full disk or a file-size limit is
//             found before one old byte changes; then it is overwritten and
//             cut to its new length. A failure after that point leaves it
//             partly written.
//   kStream   Anything else: a FIFO, a device, or a stream already open (see
//             the constructor). Written front to back as it goes; what was
//             written before a failure has gone.
//
// The target's folder is opened once and every later step works relative
// to it, so a target path or name as long as the system takes saves fine.
class OutputFile {
 public:
  enum class Way { kRename, kInPlace, kStream };
  struct StandardOutput {};

  // Finds what `path` names and the way it will be written, creating and
  // changing nothing. Links are followed by the kernel. "/dev/stdout",
  // "/dev/stderr", "/dev/fd/N" and "/proc/self/fd/N" mean the descriptor
  // they name, written as it stands (a stream opened to append is appended
  // to). Raises "Cannot create file <path>" when nothing can be written
  // there: a missing folder, a folder, a file the effective user may not
  // write, a FIFO with no reader, a link that leads nowhere.
  explicit OutputFile(const std::string& path);
  // Standard output, written as it stands.
  explicit OutputFile(StandardOutput);
  // Without Commit: a temporary file is removed and the target stays as it
  // was; an in-place write that began stays as far as it got.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  Way GetWay() const { return way_; }

  // Whether writing here would change the file with this device and inode
  // (a regular file, a FIFO or a block device: a terminal, a character
  // device or a socket reads and writes apart).
  bool Overwrites(dev_t device, ino_t inode) const;

  // Gets ready to write a file of exactly `length` bytes: creates the
  // temporary file, or reserves the space of an in-place write. Raises
  // "Cannot create file <path>", or "Stream write error" when the disk or
  // the file-size limit has no room for an in-place write.
  void Open(std::uint64_t length);

  // Whether WriteAt may be used: a regular file, not opened to append.
  bool Seekable() const { return seekable_; }

  // Each raises "Stream write error" unless every byte is written.
  void Write(const std::uint8_t* data, std::size_t size);
  void WriteZeros(std::uint64_t size);
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  void WriteZerosAt(std::uint64_t offset, std::uint64_t size);

  // Completes the file at its length and puts it in place of the target.
  // Raises "Stream write error", or "Cannot create file <path>" when the
  // new file cannot take the target's place (which is then unchanged).
  void Commit();

 private:
  void AdoptDescriptor(int descriptor);
  void FindFolder();
  void HoldFolder();
  void OpenTemporary();
  bool OpenUnnamedTemporary();
  void OpenNamedTemporary();
  bool KeepsOwnerAndMode();
  void OpenInPlace();
  void ReserveInPlace();
  void DropTemporary();
  void PutTemporaryInPlace();
  void Put(const std::uint8_t* data, std::size_t size, std::uint64_t offset, bool positioned);
  void PutZeros(std::uint64_t size, std::uint64_t offset, bool positioned);
  [[noreturn]] void CannotCreate() const;

  std::string path_;  // as the caller named it, for messages
  Way way_ = Way::kStream;
  UniqueFd fd_;           // what is written: the temporary, the target or the stream
  UniqueFd target_;       // the existing target, reached by the kernel (O_PATH)
  UniqueFd folder_;       // the target's folder (O_PATH)
  UniqueFd folder_hold_;  // a shared lock on it while a new file is made
  std::string name_;      // the target's name in folder_
  bool exists_ = false;
  dev_t device_ = 0;  // the existing target's identity and kind
  ino_t inode_ = 0;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  off_t old_size_ = 0;

  bool seekable_ = false;
  bool zeros_are_holes_ = false;  // a fresh file, where skipped bytes read as 0
  off_t start_ = 0;               // where the stream stood when taken over
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;  // of sequential writes
  std::uint64_t end_ = 0;       // the furthest byte written
  bool unnamed_ = false;        // the temporary is an O_TMPFILE
  std::unique_ptr<TemporaryName> temporary_name_;
};

}  // namespace tolvane
