#pragma once

#include <functional>

namespace tolvane {

// Runs an event handler and shows any failure it raises in the error box.
// Every handler goes through here: no exception may unwind into Qt.
void GuardedCall(const std::function<void()>& handler) noexcept;

// Runs the whole program; a failure that escapes it is shown in the error
// box (a failure that carries no message shows an empty one). Returns 0.
int RunGuarded(const std::function<void()>& program) noexcept;

}  // namespace tolvane
