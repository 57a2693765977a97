#pragma once

namespace tolvane {

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files that are
// being written under a name (see TemporaryName), and the folders made for
// outputs that are still empty (see folder_cleanup.h), before the process ends
// with the signal's usual status. A signal that was ignored when the
// program started (as under nohup) stays ignored. Call once, at the start
// of main, before any thread starts.
void RemoveTemporariesOnSignals();

}  // namespace tolvane
