#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "io/unique_fd.h"

namespace tolvane {

// What an output's name stands for, found creating and changing nothing
// (see OutputFile for the ways, and output_way.h for the choice).
struct OutputTarget {
  enum class Way {
    kRename,   // a new file, or a regular file that a rename can replace
    kInPlace,  // a regular file that must be overwritten where it is
    kStream,   // a FIFO, a device, an open stream: written as it goes
  };

  // kStream for a stream; for a file, the way NextOutputWay chose
  // (output_way.h), which OutputFile sets.
  Way way = Way::kRename;
  // The folder that holds the name (kRename; kInPlace where it could be
  // found): owned_folder, or the caller's folder descriptor.
  int folder = -1;
  UniqueFd owned_folder;
  std::string name;  // the target's name in `folder`
  // The existing file (links followed), kInPlace and kRename; none for a
  // new file and for a stream.
  std::optional<struct stat> existing;
  // The existing file's name is a mount point of its own (on another mount
  // than its folder), which no rename can replace.
  bool mount_point = false;
  // Where the target was reached through a link: the file, found by the
  // kernel (O_PATH); else invalid, and the file is `name` in `folder`.
  UniqueFd through_link;
  // kStream: the stream, opened for writing, and where a seekable one stood.
  UniqueFd stream;
  bool seekable = false;
  off_t stream_start = 0;
  dev_t stream_device = 0;
  ino_t stream_inode = 0;
  mode_t stream_mode = 0;
  // Only where the caller judges what it finds first (keep_existing): why
  // the name cannot be written (an errno), raised only when it is to be
  // written after all. With no `existing` file: the name is taken by what
  // is not a file to write (a folder, a link that leads nowhere).
  int refusal = 0;
};

// Finds what `name` (relative to the open folder `base`, or AT_FDCWD)
// names. Links are followed by the kernel. "/dev/stdout", "/dev/stderr",
// "/dev/fd/N" and "/proc/self/fd/N" mean the descriptor they name, written
// as it stands. Raises "Cannot create file <shown>"
// (ErrorKind::kCannotCreate, with the system's reason) when nothing can be
// written there: a missing folder, a folder, a file the effective user may
// not write, a FIFO with no reader, a link that leads nowhere. With
// `judge_first`, a folder, a link that leads nowhere and a regular file the
// effective user may not write are found all the same, with the reason in
// `refusal`, for a caller that may keep them as they are.
OutputTarget FindOutputTarget(int base, const std::string& name, const std::string& shown,
                              bool judge_first = false);

// The same for a stream already open (standard output).
OutputTarget StreamTarget(int descriptor, const std::string& shown);

}  // namespace tolvane
