#pragma once

namespace tolvane {

// The temporaries that a killed run (SIGKILL, a power cut) left in a folder:
// a named temporary on a disk without unnamed files, or the name an unnamed
// one is given for the moment of its rename. A later run removes them from
// the folders it writes into, and only those that are surely stale:
//  - named as TemporaryFile names its files (IsTemporaryName), a regular file
//    of one link;
//  - locked by no living writer (each holds a lock on its temporary for as
//    long as the file has that name, also through a long flush);
//  - older than this process by more than two seconds, the coarsest clock of
//    a file system, which leaves alone one that another run has just made
//    and not yet locked;
//  - holding what a temporary of ours may hold (temporary_content.h).
// Other files, also of like names and whatever they hold, stay.

// Rids `folder` (a descriptor of it, or AT_FDCWD) of stale temporaries, the
// first time this process asks for that folder; later calls for it do
// nothing (a folder is known by its identity and, where its disk tells it,
// its time of birth, so one made later on a freed inode is asked for anew). Safe on any number of
// threads at once; failures change nothing and are not reported (the folder then keeps what it
// had).
void RemoveStaleTemporariesOnce(int folder) noexcept;

}  // namespace tolvane
