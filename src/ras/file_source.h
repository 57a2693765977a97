#pragma once

#include <string>

#include "byte_source.h"

namespace tolvane {

// Reads a file with scatter reads straight into the caller's buffers.
class FileSource final : public ByteSource {
 public:
  // Raises "Cannot open file <path>" for a missing file, a folder or no access.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t ReadScattered(std::span<const ByteRange> ranges) override;

 private:
  int fd_ = -1;
};

}  // namespace tolvane
