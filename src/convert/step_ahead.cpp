/*
 * Hands one step at a time to a worker thread, with started_ as the handshake: Start sets it, and
 * Work clears it once the step has ended. The mutex guards that flag, the step and its failure.
 * Without a thread, Finish runs the stored step itself.
 */
#include "convert/step_ahead.h"

#include <system_error>
#include <utility>

namespace tolvane {

StepAhead::StepAhead(bool threaded) {
  if (!threaded) {
    return;
  }
  try {
    thread_ = std::thread([this] { Work(); });
  } catch (const std::system_error&) {
    // No thread to spare: the steps run in Finish.
  }
}

StepAhead::~StepAhead() {
  if (!thread_.joinable()) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void StepAhead::Start(std::function<void()> step) {
  {
    const std::lock_guard lock(mutex_);
    step_ = std::move(step);
    failure_ = nullptr;
    started_ = true;
  }
  changed_.notify_all();
}

void StepAhead::Finish() {
  std::unique_lock lock(mutex_);
  if (!thread_.joinable()) {
    if (started_) {
      // Cleared before the call, so a step that throws leaves nothing pending.
      started_ = false;
      lock.unlock();
      std::exchange(step_, nullptr)();
    }
    return;
  }
  changed_.wait(lock, [this] { return !started_; });
  if (failure_) {
    std::rethrow_exception(std::exchange(failure_, nullptr));
  }
}

void StepAhead::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A step started before the end is still run: its caller waits for it.
    changed_.wait(lock, [this] { return started_ || stopping_; });
    if (!started_) {
      return;
    }
    std::function<void()> step = std::exchange(step_, nullptr);
    // Held through the step, the lock would block the destructor from setting stopping_.
    lock.unlock();
    std::exception_ptr failure;
    try {
      step();
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    // Stored under the same lock as the flag, so Finish cannot see the step ended and miss its
    // failure.
    failure_ = failure;
    started_ = false;
    changed_.notify_all();
  }
}

}  // namespace tolvane
