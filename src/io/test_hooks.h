#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tolvane {

// Lets a test hold a writer at a named moment, to make a race happen the
// same way every time. Moments:
//   "folder-listed"     a folder of a walk is listed, its names not yet
//                       looked at (src/cli)
//   "folder-way-failed" a folder on the way a thread opens could not be
//                       opened or made, and the way is not yet put back in
//                       the folder table (src/cli)
//   "output-looked-at"  an output's name is looked at, and what it reaches
//                       not yet judged nor opened
//   "rows-written"      every row of a BMP is written, the file not yet
//                       complete
//   "before-name"       the new file is written and about to get its name
//   "before-rename"     a replacement has a temporary name of its own in the
//                       target's folder and is about to be renamed over it
//
// In-process tests set a hook. A process is held through the environment:
// TOLVANE_TEST_PAUSE=MOMENT:FIFO makes each pause at MOMENT open FIFO for
// reading, which waits for the test to open it for writing (the test then
// knows the moment is reached), and read until the test closes it.
void SetPauseHook(std::function<void(std::string_view moment)> hook);

// Called by the writers at each moment; does nothing unless a hook is set.
void PauseAt(std::string_view moment);

// The system's own files a lookup reads (/proc/self/cgroup, the control
// groups below /sys/fs/cgroup) are read below this folder instead of "/",
// so that a test can give a process the files of a system of its choice.
// "" (the default): "/" itself. A process takes it from the environment:
// TOLVANE_TEST_SYSTEM_ROOT=FOLDER.
void SetSystemRootForTests(const std::string& folder);

// `path` (absolute) as the lookups read it: below the test's folder, if set.
std::string SystemPath(std::string_view path);
// Lets a test stand in for a disk whose folder listings report no file
// types (some FUSE and network disks give every name DT_UNKNOWN).
void SetListedTypesUnreported(bool unreported);

// The type of a name in a folder listing as a reader is to take it: `type`,
// or DT_UNKNOWN while a test has the types unreported.
unsigned char ListedType(unsigned char type);

}  // namespace tolvane
