#pragma once

#include <string>

namespace tolvane {

// Folders a run made for its outputs, removed, the last made first, when
// they are still empty at the run's end or when the handlers installed by
// RemoveTemporariesAndFoldersOnSignals (signal_cleanup.h) end the process:
// a failed or interrupted run leaves no empty folders behind. Each folder is
// noted by the folder it was made in and its name there, so that removing
// it never follows a path that may have changed. At
// the run's end, a folder in which another run is making a file (an
// OutputFile holds a shared lock on it meanwhile) stays; a handler cannot
// tell such a lock from those of this process's own writes, which end with
// it, and removes every empty one. Safe to call while other threads write
// files.

// The note of a folder the run made.
struct MadeFolder;

// Makes the folder `name` inside the open folder `parent` (as mkdirat with
// mode 0777 does; returns its result and leaves errno as mkdirat set it)
// and, when made, notes it for removal and sets `*made` to its note.
// `above`: the note of `parent` when the run made that too; then no
// descriptor of it is kept, and the folder is reached for removal from the
// nearest folder above that existed, one made folder inside the other and
// never through a link. Otherwise, where the folder is made, a descriptor
// of `parent` is kept for the run (one for each such folder).
int MakeFolderRemovedIfLeftEmpty(int parent, const std::string& name,
                                 const MadeFolder* above = nullptr,
                                 const MadeFolder** made = nullptr);
// The same for a path, its folder reached as the path names it.
int MakeFolderRemovedIfLeftEmpty(const std::string& path);

// A file of this run has been named in the noted folder: the folder, and
// those the run made above it, are not left empty by this run, and its end
// does not look at them (a lock, a removal that would fail). Safe on any
// number of threads at once.
void NoteFolderHoldsAFile(const MadeFolder* note) noexcept;

// The run is over: removes the noted folders that are empty and not in use
// by another run, except those that hold a file of this run
// (NoteFolderHoldsAFile), and forgets them all.
void RemoveUnusedFoldersMadeAtTheEnd() noexcept;

// Removes every noted folder that is empty, waiting for those in the
// making; for a signal handler that then ends the process (safe to call
// there). From then on, a thread that makes a folder waits for that end.
void RemoveEmptyFoldersMadeOnSignal() noexcept;

}  // namespace tolvane
