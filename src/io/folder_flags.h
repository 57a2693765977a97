#pragma once

#include <fcntl.h>

namespace tolvane {

// The flags a folder is opened with to be read or to have names opened in
// it, named for what they do with a symbolic link in the folder's place:
// the one folder named by the user may be reached through links; a folder
// met inside a tree or made by the run is opened only where it is itself a
// folder, so a link put in its place cannot lead elsewhere.
constexpr int kFolderFollowingLinks = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
constexpr int kFolderNotFollowingLinks = kFolderFollowingLinks | O_NOFOLLOW;

}  // namespace tolvane
