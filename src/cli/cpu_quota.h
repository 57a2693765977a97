#pragma once

#include <optional>
#include <string_view>

namespace tolvane {

// How many processors the control group's quota lets this process keep
// busy (cgroup v2's cpu.max, "QUOTA PERIOD"): the smallest QUOTA / PERIOD
// over its own group and every group above it, rounded up, at least 1.
// None where no group sets a limit ("max"), and on cgroup v1, which has no
// cpu.max. Read below SystemPath (io/test_hooks.h).
std::optional<unsigned> CpuQuota();

// One cpu.max's processors, as above; none for "max" or what is not such a line.
std::optional<unsigned> ProcessorsOfCpuMax(std::string_view text);

}  // namespace tolvane
