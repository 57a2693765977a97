#pragma once

#include <ostream>
#include <span>
#include <string>

namespace tolvane {

// The ras2bmp command: converts each ras file named in `args` (the words after
// the program name) to a BMP. Returns the process exit code.
int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err);

// FILE.ras -> FILE.bmp, beside the input.
std::string BmpNameFor(const std::string& ras_path);

}  // namespace tolvane
