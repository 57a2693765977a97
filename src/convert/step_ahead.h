#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace tolvane {

// Runs one step at a time on a thread of its own while the caller does
// something else: a big picture's next rows are read while the last ones
// are written. Where no thread can be had, or none is asked for, the step
// runs in Finish, on the caller's thread.
class StepAhead {
 public:
  explicit StepAhead(bool threaded);
  // Waits for a step still running (its failure is dropped: the caller is
  // leaving on one of its own).
  ~StepAhead();
  StepAhead(const StepAhead&) = delete;
  StepAhead& operator=(const StepAhead&) = delete;

  // Whether steps run on a thread of their own (else in Finish).
  bool Threaded() const { return thread_.joinable(); }
  // Starts `step`; the one before must have been finished.
  void Start(std::function<void()> step);
  // Waits for the started step, and raises what it raised.
  void Finish();

 private:
  void Work();

  std::function<void()> step_;
  std::exception_ptr failure_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tolvane
