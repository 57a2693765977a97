#pragma once

#include <string>
#include <vector>

namespace tolvane::test {

// How a ras2bmp process ended and what it wrote.
struct ProcessResult {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
};

struct ProcessSetup {
  std::string folder = {};          // the working folder; "" keeps the test's own
  std::string input = {};           // fed to standard input, which then ends
  bool stdout_reader_gone = false;  // standard output: a pipe nobody reads
  long file_size_limit = -1;        // RLIMIT_FSIZE in bytes, when not -1
};

// Runs the built build/bin/ras2bmp with `args`, standard error a pipe.
ProcessResult RunRas2BmpProcess(const std::vector<std::string>& args,
                                const ProcessSetup& setup = {});

// Runs it with standard error (and in and out) on a pseudo-terminal of 80
// columns; returns everything the terminal was sent as `err`.
ProcessResult RunRas2BmpOnTerminal(const std::vector<std::string>& args, const std::string& folder);

}  // namespace tolvane::test
