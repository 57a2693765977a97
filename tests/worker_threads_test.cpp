#include "cli/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace tolvane {
namespace {

TEST(WorkerThreadsTest, EveryThreadWorksAndMemoryRunningOutInOneIsRaisedOnceAllAreDone) {
  for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<bool> thrown{false};
    const std::thread::id caller = std::this_thread::get_id();
    auto work = [&] {
      ++started;
      // One helper (the caller itself where it works alone) runs out of
      // memory; the others wait until it has, then finish.
      if (std::this_thread::get_id() != caller || threads == 1) {
        if (!thrown.exchange(true)) {
          throw std::bad_alloc();
        }
      }
      while (!thrown.load()) {
        std::this_thread::yield();
      }
      ++finished;
    };
    EXPECT_THROW(RunOnThreads(threads, work), std::bad_alloc) << threads;
    EXPECT_EQ(started.load(), static_cast<int>(threads));
    EXPECT_EQ(finished.load(), static_cast<int>(threads) - 1);
  }
}

TEST(WorkerThreadsTest, WorkThatRaisesNothingReturns) {
  std::atomic<int> ran{0};
  RunOnThreads(3, [&] { ++ran; });
  EXPECT_EQ(ran.load(), 3);
}

}  // namespace
}  // namespace tolvane
