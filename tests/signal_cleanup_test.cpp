// Ending signals while outputs are written: no temporary file is left, and
// a signal ignored when the process started stays ignored.
#include "io/signal_cleanup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bitmap/bitmap565.h"
#include "bitmap/bmp_writer.h"
#include "child_process.h"
#include "file_bytes.h"
#include "ras/ras_loader.h"
#include "ras_builders.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;

// Each test gets a folder of its own, removed with its contents when the fixture goes.
class SignalCleanupTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// Saves over the same files on several threads until a signal ends the
// child; returns the child's wait status.
int SaveOnThreadsUntilSignalled(const std::string& folder, const Bitmap565& bitmap, int signal,
                                bool named_temporaries, std::chrono::milliseconds after) {
  constexpr int kThreads = 6;
  const pid_t child = fork();
  if (child == 0) {
    // Called before the threads start, so that their first writes are already covered.
    RemoveTemporariesAndFoldersOnSignals();
    if (named_temporaries) {
      // A filter holds for the thread that installs it and for threads created later, so it has to
      // come before the writers.
      test::RefuseUnnamedTemporaries();
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (;;) {
          SaveBmpFile(bitmap, folder + "/out" + std::to_string(i) + ".bmp");
        }
      });
    }
    // The writers loop without end, so this wait keeps the child alive until the signal ends it.
    for (auto& thread : threads) {
      thread.join();
    }
    _exit(0);
  }
  std::this_thread::sleep_for(after);
  kill(child, signal);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST_F(SignalCleanupTest, EndingSignalsLeaveNoTemporaryFilesWhileThreadsWrite) {
  // The filter is tried in a child because it cannot be taken off again and would stay on the test
  // process.
  if (test::ErrorInChild([] {}, [] { test::RefuseUnnamedTemporaries(); }) != "no error") {
    GTEST_SKIP() << "cannot filter system calls";
  }
  Bitmap565 bitmap;
  LoadRasBytes(test::RandomRas(64, 512, 3).file, bitmap);
  // One undisturbed save gives the bytes that each surviving output must equal.
  const Bytes expected = [&] {
    const test::TempDir scratch;
    SaveBmpFile(bitmap, scratch.File("b.bmp"));
    return ReadFile(scratch.File("b.bmp"));
  }();
  const std::string folder = dir_.File("busy");
  int round = 0;
  for (const bool named : {true, false}) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      for (const int ms : {5, 20, 60}) {
        const std::string what = std::string(named ? "named" : "unnamed") +
                                 " temporaries, signal " + std::to_string(signal) + " after " +
                                 std::to_string(ms) + " ms";
        // Starts each round empty, so that a file found afterwards comes from this round.
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        const int status = SaveOnThreadsUntilSignalled(folder, bitmap, signal, named,
                                                       std::chrono::milliseconds(ms + round++ % 3));
        // The child must die of the signal itself; exiting with a status of its own would not
        // pass, as a parent could not then tell what ended it.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << what << ": " << status;
        // An empty folder passes, since the signal may come before the first save is done. A file
        // that is there must be an output's name with its whole content.
        for (const std::string& name : test::NamesIn(folder)) {
          EXPECT_TRUE(name.starts_with("out") && name.ends_with(".bmp")) << what << ": " << name;
          EXPECT_EQ(ReadFile(folder + "/" + name), expected) << what << ": " << name;
        }
      }
    }
  }
}

TEST_F(SignalCleanupTest, SignalIgnoredAtTheStartStaysIgnored) {
  const pid_t child = fork();
  if (child == 0) {
    // Set before the call below, as a process inherits it from a parent that ignores the signal.
    std::signal(SIGHUP, SIG_IGN);
    RemoveTemporariesAndFoldersOnSignals();
    raise(SIGHUP);
    // Reached only if raise returned, so a status of 7 shows that the signal was still ignored.
    _exit(7);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace
}  // namespace tolvane
