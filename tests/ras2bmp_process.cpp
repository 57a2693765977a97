/*
 * Runs a program as a child process, feeds and captures its standard streams, and can stop a job
 * at a chosen moment. A run starts in the constructor, which forks and execs over three pipes;
 * Finish then moves the data, reaps the child and reports its exit. The terminal variant does the
 * same over a pseudo-terminal in a single call. A pause works through a FIFO: the job blocks
 * reading it while Reached holds the write end, and releasing closes that end so that the job sees
 * end of file.
 */
#include "ras2bmp_process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "child_process.h"

namespace tolvane::test {
namespace {

// Bounds the whole exchange in Finish, counted from the call to Finish and not from the start of
// the child.
constexpr auto kHung = std::chrono::seconds(60);

// The returned pointers lead into words, which must outlive them and stay unchanged. All words are
// stored before the first pointer is taken, because growth of the vector could move the strings.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args,
                        std::vector<std::string>& words) {
  words.assign(1, program.empty() ? std::string(RAS2BMP_PATH) : program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

// Reaps the child, so its pid is no longer valid afterwards. Death by signal is reported as a
// shell does: SIGKILL (9) gives signal 9 and status 137, while a normal exit gives signal 0 and
// its own code.
void WaitFor(pid_t child, ProcessResult& result) {
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + result.signal;
  result.max_resident_kib = usage.ru_maxrss;
}

// Close-on-exec keeps the pipe ends out of executed programs; the copies that dup2 makes on the
// standard streams lose the flag and survive.
void Pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
}

// In the child, before exec: it gets no descriptor of the test's runner
// but the standard streams, as a program started from a shell.
void Prepare(const std::string& folder, const std::vector<std::string>& environment) {
  // Must follow the setup of streams 0 to 2, since it closes the descriptors they were copied
  // from.
  close_range(3, ~0U, 0);
  if (!folder.empty() && chdir(folder.c_str()) != 0) {
    _exit(126);
  }
  for (const std::string& setting : environment) {
    // putenv keeps the pointer itself, so the strings must live until exec copies the environment.
    putenv(const_cast<char*>(setting.c_str()));
  }
}

}  // namespace

// Returns the path of the copy, or an empty string with the reason in why_not.
std::string Ras2BmpCopyFor(uid_t user, gid_t group, const std::string& folder,
                           std::string& why_not) {
  const std::string copy = folder + "/ras2bmp";
  std::error_code failed;
  std::filesystem::copy_file(RAS2BMP_PATH, copy, std::filesystem::copy_options::overwrite_existing,
                             failed);
  if (failed || chmod(copy.c_str(), 0755) != 0) {
    why_not = "cannot copy " + std::string(RAS2BMP_PATH) + " to " + copy;
    return "";
  }
  // Asked as that user: every folder above the copy must let it through.
  why_not = WhyUserCannotReach(user, group, copy, X_OK);
  if (!why_not.empty()) {
    return "";
  }
  return copy;
}

// In the child, the exit code tells which step failed: 126 for the folder, 125 for the prepare
// hook, 127 for exec.
Ras2BmpProcess::Ras2BmpProcess(const std::vector<std::string>& args, const ProcessSetup& setup)
    : input_(setup.input) {
  std::vector<std::string> words;
  const std::vector<char*> argv = Argv(setup.program, args, words);
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  if (setup.stdout_reader_gone) {
    // Gone before the child starts, so that no write of its can succeed.
    close(out[0]);
    out[0] = -1;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // A descriptor given by the caller takes the place of the pipe end.
    dup2(setup.standard_input >= 0 ? setup.standard_input : in[0], STDIN_FILENO);
    dup2(setup.standard_output >= 0 ? setup.standard_output : out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (setup.nonblocking_streams) {
      fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
      fcntl(STDOUT_FILENO, F_SETFL, fcntl(STDOUT_FILENO, F_GETFL) | O_NONBLOCK);
    }
    Prepare(setup.folder, setup.environment);
    // Soft and hard limit are set alike, so an unprivileged program cannot raise its limit again.
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.open_files_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.open_files_limit),
                         static_cast<rlim_t>(setup.open_files_limit)};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Runs last, with streams, folder, environment and limits already in place. An exception must
    // not leave this block, or the child would carry on as a second copy of the test.
    if (setup.prepare) {
      try {
        setup.prepare();
      } catch (const std::exception& failure) {
        const std::string message = std::string("cannot prepare: ") + failure.what();
        (void)!write(STDERR_FILENO, message.data(), message.size());
        _exit(125);
      }
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop the child's ends: while it held a write end of out or err, reading would
  // never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  // With the caller's own descriptor as standard output nothing arrives here, and the result's out
  // stays empty.
  if (setup.standard_output >= 0 && out_ >= 0) {
    close(out_);
    out_ = -1;
  }
  // Closing at once gives a child that reads the pipe an immediate end of file.
  if (input_.empty() || setup.standard_input >= 0) {
    close(in_);
    in_ = -1;
  }
}

// A child nobody waited for is killed and reaped, so that none outlives the object or stays a
// zombie.
Ras2BmpProcess::~Ras2BmpProcess() {
  if (!finished_) {
    kill(pid_, SIGKILL);
    Finish();
  }
}

ProcessResult Ras2BmpProcess::Finish() {
  // Feeds standard input and drains both outputs at once, so that no pipe
  // fills up and stalls the child.
  ProcessResult result;
  std::size_t fed = 0;
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  const auto deadline = std::chrono::steady_clock::now() + kHung;
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(pid_, SIGKILL);
      result.err += "[killed: it hung]";
      break;
    }
    // poll skips negative descriptors and leaves their revents at 0, so closed streams keep their
    // slots and the indexes stay fixed.
    pollfd fds[3] = {{in_, POLLOUT, 0}, {out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 3, static_cast<int>(left.count())) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (in_ >= 0 && fds[0].revents != 0) {
      const ssize_t wrote = write(in_, input_.data() + fed, input_.size() - fed);
      if (wrote > 0) {
        fed += static_cast<std::size_t>(wrote);
      }
      // Closing after the last byte is what tells the child its input has ended; a failed write,
      // as when the child stopped reading, ends feeding too.
      if (wrote <= 0 || fed == input_.size()) {
        close(in_);
        in_ = -1;
      }
    }
    int* fd_of[2] = {&out_, &err_};
    std::string* text_of[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, since a hangup may come without POLLIN; the read then returns 0 and
      // the stream is closed.
      if (*fd_of[i] >= 0 && fds[i + 1].revents != 0) {
        char buffer[65536];
        const ssize_t got = read(*fd_of[i], buffer, sizeof buffer);
        if (got > 0) {
          text_of[i]->append(buffer, static_cast<std::size_t>(got));
        } else if (got == 0 || errno != EINTR) {
          close(*fd_of[i]);
          *fd_of[i] = -1;
        }
      }
    }
  }
  for (int* fd : {&in_, &out_, &err_}) {
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
  }
  WaitFor(pid_, result);
  finished_ = true;
  return result;
}

ProcessResult RunRas2BmpProcess(const std::vector<std::string>& args, const ProcessSetup& setup) {
  Ras2BmpProcess process(args, setup);
  return process.Finish();
}

// Standard output and error share the terminal, so both arrive mixed in the result's err and out
// stays empty. There is no time limit here.
ProcessResult RunRas2BmpOnTerminal(const std::vector<std::string>& args, const std::string& folder,
                                   const std::vector<std::string>& environment,
                                   const std::function<void(pid_t)>& meanwhile) {
  std::vector<std::string> words;
  const std::vector<char*> argv = Argv({}, args, words);
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) {
    throw std::runtime_error("forkpty failed");
  }
  if (child == 0) {
    Prepare(folder, environment);
    execv(argv[0], argv.data());
    _exit(127);
  }
  std::thread helper;
  if (meanwhile) {
    // Runs beside the read loop, which must keep draining the terminal. It has to return by
    // itself, as it is joined before the result is returned.
    helper = std::thread(meanwhile, child);
  }
  ProcessResult result;
  for (;;) {
    char buffer[4096];
    const ssize_t got = read(terminal, buffer, sizeof buffer);
    if (got > 0) {
      result.err.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0 || errno != EINTR) {
      break;  // EIO once the child has closed its side
    }
  }
  close(terminal);
  WaitFor(child, result);
  if (helper.joinable()) {
    helper.join();
  }
  return result;
}

PausePoint::PausePoint(const std::string& fifo, const std::string& moment)
    : fifo_(fifo), moment_(moment) {
  if (mkfifo(fifo_.c_str(), 0600) != 0) {
    throw std::runtime_error("mkfifo failed");
  }
}

// Order matters: ending_ is set first, then readers are opened to wake the blocked openers, and
// the old FIFOs close last because the openers' paths go through those descriptors.
PausePoint::~PausePoint() {
  Release();
  unlink(fifo_.c_str());
  // Each opener waits for a reader: one that stays open until it has gone.
  ending_ = true;
  std::vector<int> readers;
  for (const int fifo : old_fifos_) {
    readers.push_back(
        open(("/proc/self/fd/" + std::to_string(fifo)).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }
  late_job_openers_.clear();  // joined
  for (const int fd : readers) {
    close(fd);
  }
  for (const int fifo : old_fifos_) {
    close(fifo);
  }
}

// A job that opens the old FIFO late would wait forever for a writer. A thread supplies one and
// closes it, giving the job end of file. Call this before the unlink: the O_PATH descriptor keeps
// the FIFO reachable once its name is gone.
void PausePoint::LetLateJobsGo() {
  const int fifo = open(fifo_.c_str(), O_PATH | O_CLOEXEC);
  if (fifo < 0) {
    return;
  }
  old_fifos_.push_back(fifo);
  late_job_openers_.emplace_back([this, path = "/proc/self/fd/" + std::to_string(fifo)] {
    while (!ending_) {
      const int writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
      if (writer < 0 && errno != EINTR) {
        return;
      }
      if (writer >= 0) {
        close(writer);
      }
    }
  });
}

// True means that a job is held until a release. On timeout or another error held_ is -1, so
// releasing does nothing.
bool PausePoint::Reached() {
  // A writer's open without waiting fails (ENXIO) until the job has opened
  // the FIFO for reading; the job then reads until the writer closes it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    held_ = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (held_ >= 0) {
      return true;
    }
    if (errno != ENXIO) {
      return false;
    }
    poll(nullptr, 0, 1);  // waits for the job to reach the moment, not for a race
  }
  return false;
}

// Leaves no FIFO behind: a later Reached fails at once with ENOENT instead of waiting 30 seconds.
void PausePoint::ReleaseForGood() {
  if (held_ >= 0) {
    LetLateJobsGo();
    unlink(fifo_.c_str());
    close(held_);
    held_ = -1;
  }
}

void PausePoint::Release() {
  if (held_ >= 0) {
    // The held job may still have the old FIFO open for a moment: the next
    // pause opens a fresh one, so that Reached never mistakes one for the other.
    LetLateJobsGo();
    unlink(fifo_.c_str());
    mkfifo(fifo_.c_str(), 0600);
    // Closed last, because this lets the job run on, and its next pause must already find the new
    // FIFO.
    close(held_);
    held_ = -1;
  }
}

}  // namespace tolvane::test
