#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tolvane {

// The ras2bmp command: converts the ras files that `args` (the words after
// the program name) name to BMP files. `err_is_terminal` says whether `err`
// is a terminal that a person watches, which then shows a progress line.
// Returns the process exit code.
int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               bool err_is_terminal = false);

}  // namespace tolvane
