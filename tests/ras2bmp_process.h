#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::test {

// How a ras2bmp process ended and what it wrote.
struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  int signal = 0;   // the signal that ended it; 0 when it exited
  std::string out, err;
  long max_resident_kib = 0;  // its peak resident memory, as the system counted it
};

struct ProcessSetup {
  std::string program = {};                // the program to run; "": the built ras2bmp
  std::string folder = {};                 // the working folder; "" keeps the test's own
  std::string input = {};                  // fed to standard input, which then ends
  bool stdout_reader_gone = false;         // standard output: a pipe nobody reads
  long file_size_limit = -1;               // RLIMIT_FSIZE in bytes, when not -1
  long open_files_limit = -1;              // RLIMIT_NOFILE, soft and hard, when not -1
  std::vector<std::string> environment{};  // NAME=VALUE added to the child's environment
  bool nonblocking_streams = false;        // standard input and output set not to wait (O_NONBLOCK)
  // Descriptors the child gets as its standard input and output instead of
  // the pipes (the test keeps and closes its own); -1: the pipes.
  int standard_input = -1;
  int standard_output = -1;
  // Runs in the child just before it becomes ras2bmp (a call filter, a
  // signal ignored); an exception ends the child with status 125 and
  // "cannot prepare: WHAT" on its standard error.
  std::function<void()> prepare{};
};

// The built build/bin/ras2bmp running with `args`, standard error a pipe.
class Ras2BmpProcess {
 public:
  Ras2BmpProcess(const std::vector<std::string>& args, const ProcessSetup& setup = {});
  // Kills a process that has not been waited for.
  ~Ras2BmpProcess();
  Ras2BmpProcess(const Ras2BmpProcess&) = delete;
  Ras2BmpProcess& operator=(const Ras2BmpProcess&) = delete;

  pid_t Pid() const { return pid_; }
  // Feeds standard input, drains standard output and error, and waits for
  // the end (a process that runs for more than 60 s is killed as hung).
  ProcessResult Finish();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string input_;
  bool finished_ = false;
};

// For a test that runs ras2bmp as `user` (after AsUser in `prepare`): the
// built program, copied into `folder`, which that user can reach where the
// build may lie in a folder that only its owner can enter (a clone in a
// private folder). "" where `user` cannot run the copy either, with the
// reason in `why_not`, for the test to skip with.
std::string Ras2BmpCopyFor(uid_t user, gid_t group, const std::string& folder,
                           std::string& why_not);

// Runs it to its end.
ProcessResult RunRas2BmpProcess(const std::vector<std::string>& args,
                                const ProcessSetup& setup = {});

// Runs it with standard error (and in and out) on a pseudo-terminal of 80
// columns; returns everything the terminal was sent as `err`. `meanwhile`,
// when given, runs on a thread of its own with the child's id while the
// child runs (to hold it at a pause point and signal it).
ProcessResult RunRas2BmpOnTerminal(const std::vector<std::string>& args, const std::string& folder,
                                   const std::vector<std::string>& environment = {},
                                   const std::function<void(pid_t)>& meanwhile = {});

// A moment at which the ras2bmp process holds a job (TOLVANE_TEST_PAUSE):
// the job opens a FIFO for reading and waits until the test lets it go.
class PausePoint {
 public:
  PausePoint(const std::string& fifo, const std::string& moment = "before-name");
  ~PausePoint();
  PausePoint(const PausePoint&) = delete;
  PausePoint& operator=(const PausePoint&) = delete;

  // For ProcessSetup::environment.
  std::string Environment() const { return "TOLVANE_TEST_PAUSE=" + moment_ + ":" + fifo_; }
  // Waits until a job is held there (false when none came within 30 s).
  bool Reached();
  // Lets the held job go on.
  void Release();
  // Lets it go and holds no job from now on (the FIFO is removed).
  void ReleaseForGood();

 private:
  // Before the FIFO's name goes: a job that found the name just before may
  // reach its open only after the writer closed, and would wait there for
  // good. A thread lets each such late job go at once (it opens the old
  // FIFO for writing, which waits for a reader, and closes it again).
  void LetLateJobsGo();

  std::string fifo_, moment_;
  int held_ = -1;
  std::atomic<bool> ending_{false};
  std::vector<int> old_fifos_;  // O_PATH descriptors
  std::vector<std::jthread> late_job_openers_;
};

}  // namespace tolvane::test
