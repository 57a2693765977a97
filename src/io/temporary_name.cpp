#include "io/temporary_name.h"

#include <fcntl.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/error.h"
#include "io/descriptor_table.h"

namespace tolvane {

struct TemporaryNameSlot {
  std::atomic<int> state{0};  // kFree
  int folder = -1;
  // The thread whose own descriptor table `folder` is in; 0: the shared
  // table (descriptor_table.h).
  pid_t owner = 0;
  char name[TemporaryName::kMaxLength + 1] = {};
};

namespace {

enum State : int {
  kFree,
  kBusy,      // the owner is creating, renaming or removing the file
  kArmed,     // the file exists; a handler removes it
  kRemoving,  // a handler has taken it
};

using Slot = TemporaryNameSlot;

// Appends the decimal digits of `value` at `at`; returns the end.
char* AppendNumber(char* at, unsigned long value) noexcept {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) {
    *at++ = digits[--count];
  }
  return at;
}

// Removes the slot's file; for a handler. A folder in another thread's own
// descriptor table is reached through that thread's entry in /proc.
void RemoveNamed(const Slot& slot) noexcept {
  if (slot.owner == 0 || slot.folder < 0 || slot.owner == static_cast<pid_t>(gettid())) {
    unlinkat(slot.folder, slot.name, 0);
    return;
  }
  char path[96 + TemporaryName::kMaxLength];
  char* at = path;
  const auto append = [&at](const char* text) {
    while (*text != '\0') {
      *at++ = *text++;
    }
  };
  append("/proc/self/task/");
  at = AppendNumber(at, static_cast<unsigned long>(slot.owner));
  append("/fd/");
  at = AppendNumber(at, static_cast<unsigned long>(slot.folder));
  append("/");
  append(slot.name);
  *at = '\0';
  unlinkat(AT_FDCWD, path, 0);
}

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the handler needs lock-free slots");

// The table grows by chunks as more names are held at once than it has
// slots; a chunk, once linked, stays, so a handler can walk the chain at any
// moment with plain atomic loads.
constexpr std::size_t kChunkSlots = 1024;
struct Chunk {
  std::array<Slot, kChunkSlots> slots;
  std::atomic<Chunk*> next{nullptr};
};
Chunk first_chunk;

// A free slot, taken (busy); a new chunk where every slot is held.
Slot& TakeSlot() {
  for (Chunk* chunk = &first_chunk;;) {
    for (Slot& slot : chunk->slots) {
      int expected = kFree;
      if (slot.state.load(std::memory_order_relaxed) == kFree &&
          slot.state.compare_exchange_strong(expected, kBusy)) {
        return slot;
      }
    }
    Chunk* next = chunk->next.load();
    if (next == nullptr) {
      auto* grown = new (std::nothrow) Chunk;
      if (grown == nullptr) {
        throw Error(ErrorKind::kOutOfResources, "", ENOMEM);
      }
      if (chunk->next.compare_exchange_strong(next, grown)) {
        next = grown;
      } else {
        delete grown;  // another thread linked one first: `next` is it
      }
    }
    chunk = next;
  }
}

template <typename Visit>
void ForEachSlot(Visit visit) {
  for (Chunk* chunk = &first_chunk; chunk != nullptr; chunk = chunk->next.load()) {
    for (Slot& slot : chunk->slots) {
      visit(slot);
    }
  }
}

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
    throw Error(ErrorKind::kOutOfResources, "", ENAMETOOLONG);
  }
  HoldSignals();
  try {
    slot_ = &TakeSlot();
  } catch (...) {
    ReleaseSignals();
    throw;
  }
  if (process_ending.load()) {
    // A handler on another thread is ending the process; it need not wait
    // for this slot.
    slot_->state.store(kFree);
    WaitForTheEnd();
  }
  Slot& slot = *slot_;
  slot.folder = folder;
  slot.owner = OwnDescriptorTableOwner();
  std::memcpy(slot.name, name.data(), name.size());
  slot.name[name.size()] = '\0';
}

TemporaryName::~TemporaryName() {
  if (armed_) {
    Disarm();
  }
  slot_->state.store(kFree, std::memory_order_release);
  ReleaseSignals();
}

const char* TemporaryName::Name() const {
  return slot_->name;
}

void TemporaryName::Arm() {
  slot_->state.store(kArmed, std::memory_order_release);
  armed_ = true;
  ReleaseSignals();
}

void TemporaryName::Disarm() {
  if (!armed_) {
    return;
  }
  HoldSignals();
  int expected = kArmed;
  if (!slot_->state.compare_exchange_strong(expected, kBusy)) {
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
  ForEachSlot([&](Slot& slot) {
    for (;;) {
      int state = slot.state.load();
      if (state == kArmed) {
        if (slot.state.compare_exchange_strong(state, kRemoving)) {
          RemoveNamed(slot);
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
  });
}

}  // namespace tolvane
