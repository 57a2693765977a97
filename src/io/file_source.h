#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "io/byte_source.h"
#include "io/file_identity.h"

namespace tolvane {

// Reads a file front to back, and a regular file also at any position. The
// file is opened without waiting, so that a FIFO with no writer reads as an
// empty file instead of blocking. A small regular file opened by name is
// read whole at the first Read, in one call, and served from memory.
class FileSource final : public ByteSource {
 public:
  enum class Kind {
    kAny,          // any file that can be read but a folder: pipes, devices too
    kRegularOnly,  // a regular file (after links); anything else cannot be opened
  };
  struct StandardInput {};

  // Raises "Cannot open file <path>" (ErrorKind::kCannotOpen, with the
  // system's reason) for a missing file, a folder, no access, or a file of
  // a kind that `kind` does not take.
  explicit FileSource(const std::string& path, Kind kind = Kind::kAny);
  // The file `name` relative to the open folder `folder` (AT_FDCWD: the
  // working folder), links followed; `shown` names it in messages.
  FileSource(int folder, const std::string& name, const std::string& shown, Kind kind = Kind::kAny);
  // Standard input, read from where it stands; raises "Cannot open file -"
  // when it is closed or a folder.
  explicit FileSource(StandardInput);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Each raises "Stream read error" (ErrorKind::kReadFailed) when the
  // system fails a read.
  std::size_t Read(std::uint8_t* data, std::size_t size) override;

  // Regular files only; offsets count from where reading began.
  bool CanReadAt() const override { return regular_; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  // As it was when the file was opened.
  std::uint64_t Size() const override { return size_; }

  // Which file was opened: device and inode.
  FileIdentity Identity() const { return identity_; }
  // Its type and permission bits (st_mode) when it was opened.
  mode_t Mode() const { return mode_; }

 private:
  void Adopt(int fd, Kind kind, bool may_stand_elsewhere);
  void ReadWhole();

  std::string shown_;  // for messages
  int fd_ = -1;
  FileIdentity identity_;
  mode_t mode_ = 0;
  bool regular_ = false;
  off_t start_ = 0;  // where reading began
  std::uint64_t size_ = 0;
  bool may_read_whole_ = false;            // a small regular file, not yet read
  std::unique_ptr<std::uint8_t[]> whole_;  // the file, once read whole
  std::size_t whole_size_ = 0;
  std::size_t whole_position_ = 0;  // of Read
};

}  // namespace tolvane
