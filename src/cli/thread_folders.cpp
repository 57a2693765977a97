/*
 * Hands workers the descriptors of their folders, straight from the folder table or, for threads
 * with a descriptor table of their own, through a serving thread. Such a worker fills in its slot,
 * wakes the server and sleeps until the result or the exception is in the slot; it then imports
 * the descriptor into its own table. Serve ends only when the expected number of workers have
 * called Finished, so one that leaves without it keeps the server waiting.
 */
#include "cli/thread_folders.h"

#include <cerrno>

#include "base/error.h"
#include "io/descriptor_table.h"

namespace tolvane {

// The slots are made once and never moved: each holds a condition variable, which cannot be copied
// or moved.
FolderServer::FolderServer(FolderTable& table, std::size_t workers)
    : table_(table), slots_(workers) {}

int FolderServer::Open(std::size_t slot, FolderIndex folder, bool make) {
  Ask(slot, Call::kOpen, folder, make);
  // Read without the lock: the server does not change fd again until this worker's next call.
  return slots_[slot].fd;
}

void FolderServer::CloseIdle(std::size_t slot) {
  Ask(slot, Call::kCloseIdle, kNoFolder, false);
}

bool FolderServer::ForgetIfRemoved(std::size_t slot, FolderIndex folder) {
  Ask(slot, Call::kForget, folder, false);
  return slots_[slot].forgot;
}

void FolderServer::Finished() {
  {
    const std::lock_guard lock(mutex_);
    ++finished_;
  }
  asked_.notify_one();
}

void FolderServer::Ask(std::size_t index, Call call, FolderIndex folder, bool make) {
  Slot& slot = slots_[index];
  std::unique_lock lock(mutex_);
  slot.call = call;
  slot.folder = folder;
  slot.make = make;
  slot.answered = false;
  lock.unlock();
  // Notified with the mutex free, so the server need not wait for this thread. If the answer comes
  // before the wait begins, the predicate finds it, and no wakeup is lost.
  asked_.notify_one();
  lock.lock();
  slot.answer.wait(lock, [&] { return slot.answered; });
  if (slot.failure) {
    // The exchange empties the slot's failure; otherwise the next call would raise it again.
    std::rethrow_exception(std::exchange(slot.failure, nullptr));
  }
}

void FolderServer::Serve(std::size_t workers) noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    Slot* asking = nullptr;
    for (Slot& slot : slots_) {
      if (slot.call != Call::kNone) {
        asking = &slot;
        break;
      }
    }
    if (asking == nullptr) {
      // Checked only when no slot has a call waiting, so calls are answered before the server
      // stops.
      if (finished_ >= workers) {
        break;
      }
      asked_.wait(lock);
      continue;
    }
    // The table may take long to open a folder; meanwhile other workers can post their calls.
    lock.unlock();
    Answer(*asking);
    lock.lock();
    asking->call = Call::kNone;
    asking->answered = true;
    asking->answer.notify_one();
  }
  lock.unlock();
  for (Slot& slot : slots_) {
    slot.lease = FolderTable::Lease();
  }
}

// Runs the slot's call; its worker waits meanwhile, so the slot is this
// thread's.
void FolderServer::Answer(Slot& slot) noexcept {
  try {
    switch (slot.call) {
      case Call::kOpen:
        // The old lease goes before the new folder is opened, so a slot never holds two, and holds
        // none if the open fails.
        slot.lease = FolderTable::Lease();
        slot.lease = table_.Open(slot.folder, slot.make);
        slot.fd = slot.lease.Descriptor();
        break;
      case Call::kCloseIdle:
        slot.lease = FolderTable::Lease();
        table_.CloseIdle();
        break;
      case Call::kForget:
        slot.lease = FolderTable::Lease();
        slot.forgot = table_.ForgetIfRemoved(slot.folder);
        break;
      case Call::kNone:
        break;
    }
  } catch (...) {
    // The exception is carried to the worker that asked; leaving this noexcept function, it would
    // end the process.
    slot.failure = std::current_exception();
  }
}

int ThreadFolders::Open(Kept& kept, FolderIndex folder, bool make) {
  if (server_ == nullptr) {
    if (kept.folder != folder || kept.lease.Descriptor() < 0) {
      kept.lease = FolderTable::Lease();
      // Forgotten before the open: if that raises, the entry must not still name a folder whose
      // lease is gone.
      kept.folder = kNoFolder;
      kept.lease = table_.Open(folder, make);
      kept.folder = folder;
    }
    return kept.lease.Descriptor();
  }
  if (kept.folder != folder || !kept.own.Valid()) {
    kept.own.Reset();
    kept.folder = kNoFolder;
    // A folder open in the shared table already is taken from there; only
    // one to be opened needs the thread that serves the table.
    const FolderTable::Lease open = table_.OpenIfOpen(folder);
    // The number is valid in the shared table only, so it has to be imported before use. Until
    // then the folder is kept open there by the local lease or by the server's slot.
    const int shared =
        open.Descriptor() >= 0 ? open.Descriptor() : server_->Open(slot_, folder, make);
    kept.own.Reset(ImportSharedDescriptor(shared));
    if (!kept.own.Valid()) {
      throw Error(ErrorKind::kCannotOpenFolder, table_.Shown(folder), errno);
    }
    kept.folder = folder;
  }
  return kept.own.Get();
}

int ThreadFolders::OutputDescriptor() const {
  return server_ == nullptr ? output_.lease.Descriptor() : output_.own.Get();
}

void ThreadFolders::LetGoOutput() {
  output_.lease = FolderTable::Lease();
  output_.own.Reset();
  output_.folder = kNoFolder;
}

void ThreadFolders::CloseIdle() {
  // Both folders are let go first, as a lease still held here would keep its folder from being
  // idle.
  input_.lease = FolderTable::Lease();
  input_.own.Reset();
  input_.folder = kNoFolder;
  LetGoOutput();
  if (server_ == nullptr) {
    table_.CloseIdle();
  } else {
    server_->CloseIdle(slot_);
  }
}

bool ThreadFolders::ForgetIfRemoved(FolderIndex folder) {
  return server_ == nullptr ? table_.ForgetIfRemoved(folder)
                            : server_->ForgetIfRemoved(slot_, folder);
}

}  // namespace tolvane
