#pragma once

#include <atomic>
#include <cstddef>
#include <new>
#include <thread>
#include <vector>

namespace tolvane {

// Runs `work` on the calling thread and on up to `threads - 1` more, as
// many as can be started (where a thread or the memory for one cannot be
// had, the threads that did start share the work), and returns once every
// one has finished. Memory that runs out in any of them (std::bad_alloc) is
// raised here, in the caller's thread, once all are done: an exception must
// not leave a helper's thread.
template <typename Work>
void RunOnThreads(std::size_t threads, Work&& work) {
  std::atomic<bool> out_of_memory{false};
  auto guarded = [&] {
    try {
      work();
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  };
  {
    std::vector<std::jthread> helpers;  // joined however this ends
    for (std::size_t i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back(guarded);
      } catch (...) {  // no thread or no memory to spare
        break;
      }
    }
    guarded();
  }
  if (out_of_memory.load()) {
    throw std::bad_alloc();
  }
}

// Runs `work` on up to `threads` new threads, as many as can be started,
// while the calling thread runs `serve(started)`, which returns once that
// many have finished their work and throws nothing; where no thread can be started, runs
// `work` on the calling thread alone. Memory that runs out is raised here
// as RunOnThreads raises it.
template <typename Work, typename Serve>
void RunOnNewThreads(std::size_t threads, Work&& work, Serve&& serve) {
  std::atomic<bool> out_of_memory{false};
  auto guarded = [&] {
    try {
      work();
    } catch (const std::bad_alloc&) {
      out_of_memory.store(true);
    }
  };
  {
    std::vector<std::jthread> helpers;  // joined however this ends
    for (std::size_t i = 0; i < threads; ++i) {
      try {
        helpers.emplace_back(guarded);
      } catch (...) {  // no thread or no memory to spare
        break;
      }
    }
    if (helpers.empty()) {
      guarded();
    } else {
      serve(helpers.size());  // must not throw: the helpers wait for it
    }
  }
  if (out_of_memory.load()) {
    throw std::bad_alloc();
  }
}

}  // namespace tolvane
