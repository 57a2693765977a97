#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tolvane {

struct ProgressFigures {
  std::size_t files_done = 0;  // converted, skipped or failed
  std::size_t files_total = 0;
  std::uint64_t bytes_done = 0;  // of the inputs
  std::uint64_t bytes_total = 0;
  double seconds = 0;  // since the conversions began
};

// "ras2bmp: 37/500 files, 18.5 MiB of 250.0 MiB, 95.3 MiB/s, 0:02 left";
// speed and time left once there is something to tell them from.
std::string ProgressLine(const ProgressFigures& figures);

struct SummaryFigures {
  std::size_t converted = 0;
  std::size_t skipped = 0;
  std::size_t failed = 0;
  std::size_t warnings = 0;
  double seconds = 0;
};

// "ras2bmp: 498 converted, 0 skipped, 2 failed in 1.2 s", with ", 3
// warnings" before " in" when there were any.
std::string SummaryLine(const SummaryFigures& figures);

// The same into `buffer` (no newline), for a signal handler: no memory, no
// locks. Returns the length, cut at `size`.
std::size_t FormatSummary(const SummaryFigures& figures, char* buffer, std::size_t size) noexcept;

}  // namespace tolvane
