#pragma once

#include <atomic>

namespace tolvane {

// Read by the allocation functions of the ras2bmp program (see
// failing_allocations.cpp): when not 0, every Nth allocation fails. Set by
// StartFailingAllocationsForTests.
extern std::atomic<unsigned> failing_allocation_every;

}  // namespace tolvane
