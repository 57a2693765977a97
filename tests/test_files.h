#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap565.h"

namespace tolvane::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// The BMP that the window saves for a ras file: loaded, then saved.
Bytes SavedBmpOf(const std::string& ras);

// The message of the Error that `call` raises; empty when it raises none.
std::string ErrorOf(const std::function<void()>& call);

// The pixel at column x of the row counted y from the top.
std::uint16_t PixelAt(const Bitmap565& bitmap, std::int32_t x, std::int32_t y);

// How many rows of a picture `width` pixels wide the loader (or, given the
// converter's batch size, the converter) reads in one go, so that a test can
// make files that cross, or end on, batch boundaries.
std::size_t BatchRowsFor(std::uint16_t width, std::size_t batch_bytes = 0);

// A picture of random pixels (given top row first) and its ras file, whose
// height `rows` is split into two header factors.
struct RandomRas {
  RandomRas(std::uint16_t width, std::uint32_t rows, std::uint32_t seed);
  // Cuts the file after `pixel_bytes` bytes of pixels and makes `pixels`
  // what a loader gives for the cut file: 0 where the file ends, and a lone
  // last byte as the high byte of its pixel.
  void CutAfter(std::size_t pixel_bytes);

  std::vector<std::uint16_t> pixels;
  Bytes file;
};

// Runs `call` in a child process, after `prepare` (a limit, another user),
// and returns the message of the Error it raised, "no error", or what ended
// the child ("killed by signal N"; a child that hangs is killed after 60 s).
// An exception from `prepare` comes back as "cannot prepare: WHAT".
std::string ErrorInChild(const std::function<void()>& call,
                         const std::function<void()>& prepare = {});

// Runs `write` in a child process whose files may not grow past
// `limit_bytes`, as if the disk were full; returns the message of the Error
// it raised, or "no error".
std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write);

// For ErrorInChild: makes the child an ordinary user with these ids, since
// root may write anywhere. Needs root.
std::function<void()> AsUser(uid_t user, gid_t group, std::vector<gid_t> groups);
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// In a child process: makes every file system look as if it had no unnamed
// temporary files (O_TMPFILE), so that the named ones are used. Raises
// std::runtime_error where the system cannot filter calls.
void RefuseUnnamedTemporaries();

// In a child process: makes ftruncate fail with EPERM, as on FUSE disks
// that refuse to change a file's size. Raises std::runtime_error where the
// system cannot filter calls.
void RefuseChangingFileSizes();

// In a child process: makes fsync fail with EIO, so that a test sees which
// writes flush. Raises std::runtime_error where calls cannot be filtered.
void FailFlushes();

// In a child process: makes fsetxattr fail with EPERM. Raises
// std::runtime_error where calls cannot be filtered.
void RefuseSettingAttributes();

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

// A ras file: the header words at their offsets, then the pixels (given top
// row first) as big-endian words. The header's free bytes get fill values
// so that a loader that reads them shows up.
Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels);

// A small picture whose rows, columns and channels all differ: 3 x 2, so
// its rows need fill bytes, with pure red, green and blue among its pixels.
constexpr std::uint16_t kTestWidth = 3;
constexpr std::uint16_t kTestHeight = 2;
const std::vector<std::uint16_t>& TestPixels();

}  // namespace tolvane::test
