#include "bitmap565.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "error.h"

namespace tolvane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Large pictures are filled front to back in one pass; huge pages halve the
// cost of first-touch page faults there. The advice is only a hint.
void AdviseHugePages(std::uint8_t* block, std::size_t size) {
  if (size < 2 * kHugePage) {
    return;
  }
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePage - 1);
  if (last > first) {
    madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
  }
}

}  // namespace

std::size_t Bitmap565::StrideFor(std::int32_t width) {
  return ((static_cast<std::size_t>(width) * 16 + 31) / 32) * 4;
}

void Bitmap565::SetSize(std::int32_t width, std::int32_t height) {
  if (width < 0 || height < 0) {
    throw Error("Invalid picture size");
  }
  std::unique_ptr<std::uint8_t, FreeStorage> storage;
  const std::size_t size = StrideFor(width) * static_cast<std::size_t>(height);
  if (size > 0) {
    // calloc hands large blocks over as untouched zero pages, so a picture
    // costs memory only where pixels are actually written.
    storage.reset(static_cast<std::uint8_t*>(std::calloc(size, 1)));
    if (!storage) {
      throw Error("Out of system resources");
    }
    AdviseHugePages(storage.get(), size);
  }
  storage_ = std::move(storage);
  width_ = width;
  height_ = height;
}

std::size_t Bitmap565::RowOffset(std::int32_t row) const {
  if (row < 0 || row >= height_) {
    throw Error("Scan line index out of range");
  }
  return static_cast<std::size_t>(height_ - 1 - row) * Stride();
}

std::uint8_t* Bitmap565::RowStart(std::int32_t row) {
  const std::size_t offset = RowOffset(row);
  return storage_ ? storage_.get() + offset : nullptr;
}

const std::uint8_t* Bitmap565::RowStart(std::int32_t row) const {
  const std::size_t offset = RowOffset(row);
  return storage_ ? storage_.get() + offset : nullptr;
}

}  // namespace tolvane
