#pragma once

#include <string>

namespace tolvane {

// Makes the folder that `file` goes into, with its parents, once its input
// is known to have a picture to write (so that a refused input leaves no
// folder). Safe with several jobs at once, in this process or in others:
// a folder that appears meanwhile is taken as made. The folders made are
// noted, so that those still empty go at the run's end or on an ending
// signal (see folder_cleanup.h). Raises "Cannot create folder <folder>".
void MakeFoldersFor(const std::string& file);

}  // namespace tolvane
