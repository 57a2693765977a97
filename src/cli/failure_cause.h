#pragma once

namespace tolvane {

class Error;

// Where a failure lies, for a caller that reruns only what a rerun can
// mend: in the input itself (not a ras picture, empty, too large, a clash
// with another input's output, a name that cannot be found), or in the
// system (a read or write error, no space, no permission, a limit, memory,
// a file or folder that changed while the run worked).
enum class FailureCause { kInput, kSystem };

FailureCause CauseOf(const Error& error);

}  // namespace tolvane
