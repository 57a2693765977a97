#include <iostream>
#include <string>
#include <vector>

#include "cli/ras2bmp.h"
#include "io/signal_cleanup.h"

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesOnSignals();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tolvane::RunRas2Bmp(args, std::cout, std::cerr);
}
