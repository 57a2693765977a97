#include "io/signal_cleanup.h"

#include <signal.h>

#include <atomic>

#include "io/folder_cleanup.h"
#include "io/temporary_name.h"

namespace tolvane {
namespace {

std::atomic<EndingNote> ending_note{nullptr};

void RemoveTemporariesAndEnd(int signal_number) {
  RemoveTemporaryFiles();
  RemoveEmptyFoldersMadeOnSignal();
  if (const EndingNote note = ending_note.load()) {
    note(signal_number);
  }
  // The signal's own action ends the process: it is raised again, held back
  // until this handler returns, and then takes its default course.
  struct sigaction original {};
  original.sa_handler = SIG_DFL;
  sigemptyset(&original.sa_mask);
  sigaction(signal_number, &original, nullptr);
  raise(signal_number);
}

}  // namespace

void SetEndingNote(EndingNote note) noexcept {
  ending_note.store(note);
}

void RemoveTemporariesAndFoldersOnSignals() {
  const sigset_t ending = EndingSignals();
  for (int signal_number : kEndingSignals) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction handler {};
    handler.sa_handler = RemoveTemporariesAndEnd;
    // One ending signal at a time: a second waits until the first has
    // removed the files and ended the process.
    handler.sa_mask = ending;
    handler.sa_flags = SA_RESTART;
    sigaction(signal_number, &handler, nullptr);
  }
}

void IgnoreSignalsThatStopWrites() {
  signal(SIGXFSZ, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

}  // namespace tolvane
