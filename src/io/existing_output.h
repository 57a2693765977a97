#pragma once

#include <sys/stat.h>

#include <string>

#include "io/file_identity.h"
#include "io/same_file.h"

namespace tolvane {

// The existing file that an output's name reaches, as the output layer
// shows it to the caller before anything is changed.
struct ExistingOutput {
  struct stat file {};  // links followed: its identity, kind and links
  // The folder that holds the name, and the name in it (where the name
  // was reached through a link: the folder and name the link led to).
  FileIdentity folder;
  std::string name;
  // On a disk that may give one file another inode under each spelling of
  // its name, identities cannot tell files apart (see same_file.h).
  bool identity_unreliable = false;

  // The file as IsSameFile compares it with another.
  NamedFile Named() const { return {FileIdentity::Of(file), folder, name, identity_unreliable}; }
};

}  // namespace tolvane
