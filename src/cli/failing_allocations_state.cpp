/*
 * Defines the failure interval apart from the replaced operator new, so code can link the variable
 * without them.
 */
#include "cli/failing_allocations.h"

namespace tolvane {

// Constant-initialized, so allocations during static initialization already read 0.
std::atomic<unsigned> failing_allocation_every{0};

}  // namespace tolvane
