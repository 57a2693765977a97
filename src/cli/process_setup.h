#pragma once

#include <cstddef>

namespace tolvane {

// Each conversion allocates row buffers sized to its picture and frees them
// at its end. The C library would give large blocks straight back to the
// system and map fresh, zeroed pages for the next file, which costs more
// than converting a small picture; kept, they serve file after file.
void KeepFreedBuffersForTheNextFile();

// Many threads without much address space: under a limit on it a few heaps
// shared by all (else one a thread), and stacks of the size the jobs need
// rather than the system's default.
void KeepThreadsSmall();

// Raises the soft limit on open files to the hard one, as is usual for a
// program that opens many at once.
void RaiseOpenFileLimit();

// Grows the descriptor table, before any thread starts, to the size a run
// needs: growing it later, while threads share it, makes each of them wait.
void GrowDescriptorTable();

// How many files this process may have open at once.
std::size_t OpenFileLimit();

// How many descriptors the process holds open (those it was started with).
std::size_t OpenDescriptorCount();

// For tests through the process: with TOLVANE_TEST_FAIL_ALLOCATIONS=N in
// the environment, from this call on every Nth allocation of the process
// fails (std::bad_alloc), as under memory pressure. Nothing otherwise.
void StartFailingAllocationsForTests();

}  // namespace tolvane
