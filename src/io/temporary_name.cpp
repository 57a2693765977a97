#include "io/temporary_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "base/error.h"

namespace tolvane {
namespace {

enum State : int {
  kFree,
  kBusy,      // the owner is creating, renaming or removing the file
  kArmed,     // the file exists; a handler removes it
  kRemoving,  // a handler has taken it
};

struct Slot {
  std::atomic<int> state{kFree};
  int folder = -1;
  char name[TemporaryName::kMaxLength + 1] = {};
};

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler needs lock-free slots");

// More than any number of conversions that run at once.
constexpr std::size_t kSlots = 1024;
std::array<Slot, kSlots> slots;

// Set by a handler before it walks the table: a name taken after the walk
// passed its slot would be missed, so none is taken from then on. Both
// sides use sequentially consistent order: either the handler sees the
// slot busy, or the new owner sees the flag.
std::atomic<bool> process_ending{false};

[[noreturn]] void WaitForTheEnd() {
  for (;;) {
    pause();
  }
}

// How long a handler waits for busy slots in all: each owner is inside one
// file system call, but that call may hang (a dead network mount).
constexpr int kBusyWaitMilliseconds = 2000;

}  // namespace

sigset_t EndingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) {
    sigaddset(&set, signal_number);
  }
  return set;
}

TemporaryName::TemporaryName(int folder, std::string_view name) {
  if (name.size() > kMaxLength) {
    throw Error("Out of system resources");
  }
  HoldSignals();
  for (slot_ = 0; slot_ < kSlots; ++slot_) {
    int expected = kFree;
    if (slots[slot_].state.compare_exchange_strong(expected, kBusy)) {
      break;
    }
  }
  if (slot_ == kSlots) {
    ReleaseSignals();
    throw Error("Out of system resources");
  }
  if (process_ending.load()) {
    // A handler on another thread is ending the process; it need not wait
    // for this slot.
    slots[slot_].state.store(kFree);
    WaitForTheEnd();
  }
  Slot& slot = slots[slot_];
  slot.folder = folder;
  std::memcpy(slot.name, name.data(), name.size());
  slot.name[name.size()] = '\0';
}

TemporaryName::~TemporaryName() {
  if (armed_) {
    Disarm();
  }
  slots[slot_].state.store(kFree, std::memory_order_release);
  ReleaseSignals();
}

const char* TemporaryName::Name() const {
  return slots[slot_].name;
}

void TemporaryName::Arm() {
  slots[slot_].state.store(kArmed, std::memory_order_release);
  armed_ = true;
  ReleaseSignals();
}

void TemporaryName::Disarm() {
  if (!armed_) {
    return;
  }
  HoldSignals();
  int expected = kArmed;
  if (!slots[slot_].state.compare_exchange_strong(expected, kBusy)) {
    // A handler on another thread is removing the file and will then end
    // the process.
    WaitForTheEnd();
  }
  armed_ = false;
}

void TemporaryName::HoldSignals() {
  if (!signals_held_) {
    const sigset_t ending = EndingSignals();
    pthread_sigmask(SIG_BLOCK, &ending, &saved_mask_);
    signals_held_ = true;
  }
}

void TemporaryName::ReleaseSignals() {
  if (signals_held_) {
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    signals_held_ = false;
  }
}

void RemoveTemporaryFiles() noexcept {
  process_ending.store(true);
  int waited = 0;
  for (Slot& slot : slots) {
    for (;;) {
      int state = slot.state.load();
      if (state == kArmed) {
        if (slot.state.compare_exchange_strong(state, kRemoving)) {
          unlinkat(slot.folder, slot.name, 0);
          break;
        }
        continue;
      }
      if (state != kBusy || waited >= kBusyWaitMilliseconds) {
        break;
      }
      const timespec millisecond{0, 1000000};
      nanosleep(&millisecond, nullptr);
      ++waited;
    }
  }
}

}  // namespace tolvane
