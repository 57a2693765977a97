#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tolvane {

// Where ras2bmp's standard streams lead, as far as it matters to it.
struct Terminals {
  bool err = false;  // standard error is a terminal a person watches: progress is shown
  bool out = false;  // standard output is a terminal: no picture is written to it
};

// The ras2bmp command: converts the ras files that `args` (the words after
// the program name) name to BMP files. Returns the process exit code.
int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               Terminals terminals = {});

}  // namespace tolvane
