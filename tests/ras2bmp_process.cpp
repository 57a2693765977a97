#include "ras2bmp_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace tolvane::test {
namespace {

std::vector<char*> Argv(const std::vector<std::string>& args, std::vector<std::string>& words) {
  words.assign(1, RAS2BMP_PATH);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) {
    argv.push_back(word.data());
  }
  argv.push_back(nullptr);
  return argv;
}

int StatusOf(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Pipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
}

}  // namespace

ProcessResult RunRas2BmpProcess(const std::vector<std::string>& args, const ProcessSetup& setup) {
  std::vector<std::string> words;
  const std::vector<char*> argv = Argv(args, words);
  int in[2], out[2], err[2];
  Pipe(in);
  Pipe(out);
  Pipe(err);
  const pid_t child = fork();
  if (child == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    if (!setup.folder.empty() && chdir(setup.folder.c_str()) != 0) {
      _exit(126);
    }
    if (setup.file_size_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (setup.stdout_reader_gone) {
    close(out[0]);
    out[0] = -1;
  }
  // Feeds standard input and drains both outputs at once, so that no pipe
  // fills up and stalls the child.
  ProcessResult result;
  std::size_t fed = 0;
  int in_fd = in[1];
  if (setup.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
  while (in_fd >= 0 || out[0] >= 0 || err[0] >= 0) {
    pollfd fds[3] = {{in_fd, POLLOUT, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      break;
    }
    if (in_fd >= 0 && fds[0].revents != 0) {
      const ssize_t wrote = write(in_fd, setup.input.data() + fed, setup.input.size() - fed);
      if (wrote > 0) {
        fed += static_cast<std::size_t>(wrote);
      }
      if (wrote <= 0 || fed == setup.input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    int* fd_of[2] = {&out[0], &err[0]};
    std::string* text_of[2] = {&result.out, &result.err};
    for (int i = 0; i < 2; ++i) {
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
  result.status = StatusOf(child);
  return result;
}

ProcessResult RunRas2BmpOnTerminal(const std::vector<std::string>& args,
                                   const std::string& folder) {
  std::vector<std::string> words;
  const std::vector<char*> argv = Argv(args, words);
  int terminal = -1;
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  const pid_t child = forkpty(&terminal, nullptr, nullptr, &size);
  if (child < 0) {
    throw std::runtime_error("forkpty failed");
  }
  if (child == 0) {
    if (chdir(folder.c_str()) != 0) {
      _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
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
  result.status = StatusOf(child);
  return result;
}

}  // namespace tolvane::test
