#pragma once

#include <sys/types.h>

#include <string>

#include "io/byte_source.h"

namespace tolvane {

// Reads a file front to back. The file is opened without waiting, so that a
// FIFO with no writer reads as an empty file instead of blocking.
class FileSource final : public ByteSource {
 public:
  enum class Kind {
    kAny,          // any file that can be read but a folder: pipes, devices too
    kRegularOnly,  // a regular file (after links); anything else cannot be opened
  };

  // Raises "Cannot open file <path>" for a missing file, a folder, no access,
  // or a file of a kind that `kind` does not take.
  explicit FileSource(const std::string& path, Kind kind = Kind::kAny);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* data, std::size_t size) override;

  int Descriptor() const { return fd_; }
  // Which file was opened: device and inode.
  dev_t Device() const { return device_; }
  ino_t Inode() const { return inode_; }
  bool IsRegularFile() const { return regular_; }

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool regular_ = false;
};

}  // namespace tolvane
