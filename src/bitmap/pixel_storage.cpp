#include "bitmap/pixel_storage.h"

#include <sys/mman.h>

#include <cstdlib>
#include <utility>

#include "base/error.h"

namespace tolvane {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
// Below this, the heap serves the block (and a memory checker watches it).
constexpr std::size_t kMappedFrom = std::size_t{1} << 20;

}  // namespace

PixelStorage::PixelStorage(std::size_t size) {
  if (size < kMappedFrom) {
    data_ = static_cast<std::uint8_t*>(std::calloc(size, 1));
    if (data_ == nullptr) {
      throw Error(kOutOfResourcesMessage);
    }
    return;
  }
  // One huge page more than asked, so that the block can start on a huge
  // page boundary.
  if (size > SIZE_MAX - kHugePage) {
    throw Error(kOutOfResourcesMessage);
  }
  mapping_size_ = size + kHugePage;
  mapping_ =
      mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping_ == MAP_FAILED) {
    mapping_ = nullptr;
    throw Error(kOutOfResourcesMessage);
  }
  const auto start = reinterpret_cast<std::uintptr_t>(mapping_);
  data_ = reinterpret_cast<std::uint8_t*>((start + kHugePage - 1) & ~(kHugePage - 1));
  // Only a hint: first-touch page faults cost half as much with huge pages.
  madvise(data_, size, MADV_HUGEPAGE);
}

PixelStorage::~PixelStorage() {
  Release();
}

PixelStorage::PixelStorage(PixelStorage&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      mapping_(std::exchange(other.mapping_, nullptr)),
      mapping_size_(std::exchange(other.mapping_size_, 0)) {}

PixelStorage& PixelStorage::operator=(PixelStorage&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    mapping_ = std::exchange(other.mapping_, nullptr);
    mapping_size_ = std::exchange(other.mapping_size_, 0);
  }
  return *this;
}

void PixelStorage::Release() noexcept {
  if (mapping_ != nullptr) {
    munmap(mapping_, mapping_size_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  mapping_ = nullptr;
  mapping_size_ = 0;
}

}  // namespace tolvane
