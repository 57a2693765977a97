#pragma once

#include <string>

namespace tolvane {

// Makes the folder that `file` goes into, with its parents, once its input
// is known to have a picture to write (so that a refused input leaves no
// folder). Safe with several jobs at once, in this process or in others:
// a folder that appears meanwhile is taken as made. Folders made are left
// in place, since another run may be writing into one at the same moment;
// only an ending signal removes those still empty (see folder_cleanup.h).
// Raises "Cannot create folder <folder>".
void MakeFoldersFor(const std::string& file);

}  // namespace tolvane
