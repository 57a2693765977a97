#pragma once

#include <string>
#include <thread>

#include "file_bytes.h"

namespace tolvane::test {

// Reads everything that a writer puts into a FIFO, on a thread of its own.
// The FIFO is opened at once, without waiting, so that a writer that opens
// it without waiting finds a reader.
class FifoReader {
 public:
  explicit FifoReader(const std::string& path);
  ~FifoReader();
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;

  // Waits until the writer has closed the FIFO (or nothing came for 20 s).
  Bytes Take();

 private:
  int fd_;
  Bytes bytes_;
  std::thread thread_;
};

// Feeds bytes into a FIFO on a thread of its own and closes it once they are
// read; the FIFO has its writer at once, so a reader that opens it without
// waiting does not find it empty. Gives up when nothing is read for 20 s.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, Bytes bytes);
  ~FifoWriter();
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;

 private:
  int fd_;
  Bytes bytes_;
  std::thread thread_;
};

}  // namespace tolvane::test
