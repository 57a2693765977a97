#include "io/temporary_content.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "io/read_head.h"

namespace tolvane {
namespace {

// One for each kind of file this project writes; more are not kept.
constinit std::array<std::atomic<TemporaryContentCheck>, 4> checks{};

}  // namespace

bool RecogniseTemporariesBy(TemporaryContentCheck check) noexcept {
  for (auto& slot : checks) {
    TemporaryContentCheck none = nullptr;
    if (slot.compare_exchange_strong(none, check) || none == check) {
      return true;
    }
  }
  return true;
}

bool MayBeOurTemporary(std::span<const std::uint8_t> head, std::uint64_t size) noexcept {
  if (size == 0) {
    return true;  // made, and the process killed before its first write
  }
  for (const auto& slot : checks) {
    const TemporaryContentCheck check = slot.load();
    if (check != nullptr && check(head, size)) {
      return true;
    }
  }
  return false;
}

bool HoldsWhatATemporaryMay(int fd, std::uint64_t size) noexcept {
  std::uint8_t head[kTemporaryHeadLength];
  const std::size_t got = ReadHead(fd, head, sizeof head);
  if (got < std::min<std::uint64_t>(size, sizeof head)) {
    return false;  // unreadable, or changed while read
  }
  return MayBeOurTemporary(std::span<const std::uint8_t>(head, got), size);
}

}  // namespace tolvane
