#pragma once

#include <string>

namespace tolvane {

// Folders a run made for its outputs, which the handlers installed by
// RemoveTemporariesOnSignals remove, deepest first, when they are still
// empty as the process ends: an interrupted run leaves no empty folders
// behind. Safe to call while other threads write files.

// Makes the folder (as mkdir with mode 0777 does; returns its result and
// leaves errno as mkdir set it) and, when made, notes it for removal.
int MakeFolderRemovedIfLeftEmpty(const std::string& path);

// The run has finished with its folders (and removed the empty ones itself):
// the handlers forget them.
void ForgetFoldersMade() noexcept;

// Removes the noted folders that are empty, the last made first; for a
// signal handler (safe to call there).
void RemoveEmptyFoldersMade() noexcept;

}  // namespace tolvane
