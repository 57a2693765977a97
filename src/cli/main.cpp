/*
 * Prepares the process, then hands the command line to RunRas2Bmp and returns its result as the
 * exit status.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/process_setup.h"
#include "cli/ras2bmp.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesAndFoldersOnSignals();
  tolvane::IgnoreSignalsThatStopWrites();
  tolvane::KeepFreedBuffersForTheNextFile();
  tolvane::KeepThreadsSmall();
  tolvane::RaiseOpenFileLimit();
  // Comes after the limit is raised, because the table is sized from the soft limit, capped at
  // 4096.
  tolvane::GrowDescriptorTable();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tolvane::RunRas2Bmp(
      args, std::cout, std::cerr,
      {.err = isatty(STDERR_FILENO) == 1, .out = isatty(STDOUT_FILENO) == 1});
}
