#pragma once

#include <sys/stat.h>

#include <string>

#include "io/file_identity.h"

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
  // its name (name_spelling.h), two names in one folder that are equal
  // without ASCII case are one file, whatever their identities say.
  bool identity_unreliable = false;
};

}  // namespace tolvane
