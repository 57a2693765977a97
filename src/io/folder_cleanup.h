#pragma once

#include <string>

namespace tolvane {

// Folders a run made for its outputs, removed, the last made first, when
// they are still empty at the run's end or when the handlers installed by
// RemoveTemporariesOnSignals end the process: a failed or interrupted run
// leaves no empty folders behind. At the run's end, a folder in which
// another run is making a file (an OutputFile holds a shared lock on it
// meanwhile) stays; a handler cannot tell such a lock from those of this
// process's own writes, which end with it, and removes every empty one.
// Safe to call while other threads write files.

// Makes the folder (as mkdir with mode 0777 does; returns its result and
// leaves errno as mkdir set it) and, when made, notes it for removal.
int MakeFolderRemovedIfLeftEmpty(const std::string& path);

// The run is over: removes the noted folders that are empty and unused, and
// forgets them all.
void RemoveUnusedFoldersMade() noexcept;

// Removes the noted folders that are empty and unused, waiting for those in
// the making; for a signal handler that then ends the process (safe to call
// there). From then on, a thread that makes a folder waits for that end.
void RemoveEmptyFoldersMade() noexcept;

}  // namespace tolvane
