#pragma once

#include <sys/types.h>

namespace tolvane {

// Threads that open and close many files contend for the one lock of the
// process's descriptor table, and more threads make each file slower. A
// thread may take a table of its own instead: a copy of the shared one as it
// stands, into which its own opens go and from which its closes take, with
// no lock shared. The shared table is still the process's: a descriptor
// opened there later is brought over by ImportSharedDescriptor.
//
// A thread with its own table must not hand its descriptors to others, nor
// use numbers that others give it without importing them. A thread it
// starts shares its table but does not count as having one of its own
// (OwnDescriptorTableOwner is 0 there): such threads only read and compute
// (a picture's rows read ahead, its blocks compressed), and make no files.

// Readies the import of shared descriptors; for the thread that then starts
// those that take tables of their own. False where the system cannot
// import (no pidfd_getfd), and then no thread takes a table of its own.
bool PrepareDescriptorImport() noexcept;

// Gives the calling thread a descriptor table of its own. Never for the
// process's first thread, whose table the others import from. False where
// the system refuses; the thread then goes on with the shared table.
bool TakeOwnDescriptorTable() noexcept;

// Whether the calling thread has a table of its own: the thread's id, 0
// when it uses the shared one.
pid_t OwnDescriptorTableOwner() noexcept;

// A descriptor of this thread's own table for the same open file as the
// shared table's `shared_fd`, close-on-exec; -1 with errno on failure.
int ImportSharedDescriptor(int shared_fd) noexcept;

}  // namespace tolvane
