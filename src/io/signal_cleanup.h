#pragma once

namespace tolvane {

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files that are
// being written under a name (see TemporaryName) and the folders made for
// outputs that are still empty (see folder_cleanup.h), before the process
// ends with the signal's usual status. A signal that was ignored when the
// program started (as under nohup) stays ignored. Call once, at the start
// of main, before any thread starts.
void RemoveTemporariesAndFoldersOnSignals();

// A last word for the user, written by the handler once the files are
// removed and before the process ends: it must be safe in a signal handler
// (write(2) of text it formats itself, no locks, no memory). Null for none.
using EndingNote = void (*)(int signal_number) noexcept;
void SetEndingNote(EndingNote note) noexcept;

// A write past the file-size limit (SIGXFSZ) or into a pipe whose reader
// has gone (SIGPIPE) would end the whole process: a batch half done, a
// window gone. Ignored, they make that one write fail instead ("Stream
// write error"), which the caller reports and goes on from. For main.
void IgnoreSignalsThatStopWrites();

}  // namespace tolvane
