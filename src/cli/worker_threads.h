#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <vector>

namespace tolvane {

// Runs `work` on up to `helpers` new threads, as many as can be started
// (where a thread or the memory for one cannot be had, those that did start
// share the work), and then `on_caller(started)` on the calling thread;
// returns once every thread has finished. Memory that runs out in any of
// them (std::bad_alloc) is raised here, in the caller's thread, once all are
// done: an exception must not leave a helper's thread.
template <typename Work, typename OnCaller>
void RunOnHelpers(std::size_t helpers, Work&& work, OnCaller&& on_caller) {
  std::atomic<bool> out_of_memory{false};
  auto guarded = [&](auto&& run) {
    try {
      run();
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  };
  {
    std::vector<std::jthread> started;  // joined however this ends
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        started.emplace_back([&] { guarded(work); });
      } catch (...) {  // no thread or no memory to spare
        break;
      }
    }
    guarded([&] { on_caller(started.size()); });
  }
  if (out_of_memory.load()) {
    throw std::bad_alloc();
  }
}

// Runs `work` on the calling thread and on up to `threads - 1` more.
template <typename Work>
void RunOnThreads(std::size_t threads, Work&& work) {
  RunOnHelpers(threads > 0 ? threads - 1 : 0, work, [&](std::size_t) { work(); });
}

// Runs `work` on up to `threads` new threads while the calling thread runs
// `serve(started)`, which returns once that many have finished their work
// and throws nothing (the helpers may wait for it); where no thread can be
// started, runs `work` on the calling thread alone.
template <typename Work, typename Serve>
void RunOnNewThreads(std::size_t threads, Work&& work, Serve&& serve) {
  RunOnHelpers(threads, work, [&](std::size_t started) {
    if (started == 0) {
      work();
    } else {
      serve(started);
    }
  });
}

}  // namespace tolvane
