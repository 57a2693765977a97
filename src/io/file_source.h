#pragma once

#include <string>

#include "io/byte_source.h"

namespace tolvane {

// Reads a file front to back.
class FileSource final : public ByteSource {
 public:
  // Raises "Cannot open file <path>" for a missing file, a folder or no access.
  explicit FileSource(const std::string& path);
  ~FileSource() override;
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t Read(std::uint8_t* data, std::size_t size) override;

 private:
  int fd_ = -1;
};

}  // namespace tolvane
