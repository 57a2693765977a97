#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Where the loader's bytes come from: a file, or bytes already in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // Fills `data` with the next bytes and returns how many it delivered;
  // fewer than asked only when the input has ended.
  virtual std::size_t Read(std::uint8_t* data, std::size_t size) = 0;

  // Whether the bytes can also be read at any position (ReadAt, Size): a
  // regular file or memory can, a pipe cannot.
  virtual bool CanReadAt() const { return false; }
  // Where CanReadAt: fills `data` with the bytes at `offset`, counted from
  // where the source began, and returns how many it delivered; fewer than
  // asked only at the end. Read's position does not move.
  virtual std::size_t ReadAt(std::uint64_t /*offset*/, std::uint8_t* /*data*/,
                             std::size_t /*size*/) {
    return 0;
  }
  // Where CanReadAt: how many bytes the source holds from where it began.
  virtual std::uint64_t Size() const { return 0; }
};

}  // namespace tolvane
