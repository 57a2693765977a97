/*
 * Makes two fatal signals ignored process-wide, for every thread.
 */
#include "cli/write_signals.h"

#include <csignal>

namespace tolvane {

void IgnoreSignalsThatStopWrites() {
  // The write then returns EFBIG here, EPIPE for the pipe.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane
