#pragma once

#include <sys/types.h>

#include <string>

#include "io/byte_source.h"

namespace tolvane {

// Reads a file front to back, and a regular file also at any position. The
// file is opened without waiting, so that a FIFO with no writer reads as an
// empty file instead of blocking.
class FileSource final : public ByteSource {
 public:
  enum class Kind {
    kAny,          // any file that can be read but a folder: pipes, devices too
    kRegularOnly,  // a regular file (after links); anything else cannot be opened
  };
  struct StandardInput {};

  // Raises "Cannot open file <path>" for a missing file, a folder, no access,
  // or a file of a kind that `kind` does not take.
  explicit FileSource(const std::string& path, Kind kind = Kind::kAny);
  // Standard input, read from where it stands; raises "Cannot open file -"
  // when it is closed or a folder.
  explicit FileSource(StandardInput);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* data, std::size_t size) override;

  // Regular files only; offsets count from where reading began.
  bool CanReadAt() const override { return regular_; }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override;
  std::uint64_t Size() const override;

  int Descriptor() const { return fd_; }
  // Which file was opened: device and inode.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  bool IsRegularFile() const { return regular_; }

 private:
  void Adopt(int fd, const std::string& name, Kind kind);

  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool regular_ = false;
  off_t start_ = 0;  // where reading began
};

}  // namespace tolvane
