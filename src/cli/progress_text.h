#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

struct ProgressFigures {
  std::size_t files_done = 0;  // converted or failed
  std::size_t files_total = 0;
  std::uint64_t bytes_done = 0;  // of the inputs
  std::uint64_t bytes_total = 0;
  double seconds = 0;  // since the conversions began
};

// "ras2bmp: 37/500 files, 18.5 MiB of 250.0 MiB, 95.3 MiB/s, 0:02 left";
// speed and time left once there is something to tell them from.
std::string ProgressLine(const ProgressFigures& figures);

// "ras2bmp: 498 converted, 0 skipped, 2 failed in 1.2 s"
std::string SummaryLine(std::size_t converted, std::size_t skipped, std::size_t failed,
                        double seconds);

// The text with each control character (a newline in a file name, an
// escape sequence) written as \n, \t, \r or \ooo, so that a message stays
// one line and cannot steer the terminal.
std::string WithVisibleControls(const std::string& text);

}  // namespace tolvane
