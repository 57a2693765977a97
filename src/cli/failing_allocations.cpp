// The ras2bmp program's own allocation functions: the C library's, except
// that a test may make some fail (see StartFailingAllocationsForTests), to
// show that a run under memory pressure reports each file and ends well.
// Linked into the program only.
#include <cstdlib>
#include <new>

#include "cli/failing_allocations.h"

namespace {

// Advances only while the interval is non-zero, and is shared by all threads, so which thread
// meets a failure depends on how they interleave.
std::atomic<unsigned> allocations{0};

bool FailsNow() {
  const unsigned every = tolvane::failing_allocation_every.load(std::memory_order_relaxed);
  // The test for 0 comes first and keeps the remainder from dividing by zero. fetch_add gives the
  // count before this call: with every = 3, counts 0 and 1 pass and count 2 fails, since 2 % 3 ==
  // 2.
  return every != 0 && allocations.fetch_add(1, std::memory_order_relaxed) % every == every - 1;
}

void* Allocate(std::size_t size) {
  if (FailsNow()) {
    throw std::bad_alloc();
  }
  for (;;) {
    // malloc(0) may return null, which would look like exhaustion here, so an empty request takes
    // one byte.
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
      return block;
    }
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) {
      throw std::bad_alloc();
    }
    // The handler may free memory, so malloc is tried again; the loop ends with a block, with no
    // handler left, or with an exception from the handler.
    handler();
  }
}

void* AllocateAligned(std::size_t size, std::align_val_t alignment) {
  if (FailsNow()) {
    throw std::bad_alloc();
  }
  const auto align = static_cast<std::size_t>(alignment);
  // Rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 = 128.
  // Size 0 stays 0 and takes one whole alignment unit below.
  const std::size_t rounded = (size + align - 1) / align * align;
  void* block = std::aligned_alloc(align, rounded == 0 ? align : rounded);
  if (block == nullptr) {
    throw std::bad_alloc();
  }
  return block;
}

}  // namespace

void* operator new(std::size_t size) {
  return Allocate(size);
}
void* operator new[](std::size_t size) {
  return Allocate(size);
}
// Forced and real failures alike become null here, as nothrow callers expect.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return AllocateAligned(size, alignment);
}
void operator delete(void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
// Blocks from aligned_alloc go back through free as those from malloc do, so neither size nor
// alignment is needed.
void operator delete(void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  std::free(block);
}
