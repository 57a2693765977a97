#include "io/temporary_content.h"

#include <array>
#include <atomic>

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

}  // namespace tolvane
