/*
 * Checks the exact wording of the progress and summary lines from given figures, with no clock or
 * terminal involved.
 */
#include "cli/progress_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(ProgressTextTest, FiguresAreWrittenInTheirUnitsWithTimeLeft) {
  struct Case {
    ProgressFigures figures;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{0, 3, 0, 54, 0}, "ras2bmp: 0/3 files, 0 B of 54 B"},
      {{1, 3, 1023, 5000, 0.4}, "ras2bmp: 1/3 files, 1023 B of 4.9 KiB"},  // too soon for speed
      {{37, 500, 19398656, 262144000, 2},
       "ras2bmp: 37/500 files, 18.5 MiB of 250.0 MiB, 9.2 MiB/s, 0:25 left"},
      {{1, 2, 1 << 30, std::uint64_t{3} << 40, 1},
       "ras2bmp: 1/2 files, 1.0 GiB of 3.0 TiB, 1.0 GiB/s, 51:11 left"},
      {{1, 2, 1 << 20, std::uint64_t{5} << 30, 1},
       "ras2bmp: 1/2 files, 1.0 MiB of 5.0 GiB, 1.0 MiB/s, 1:25:19 left"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProgressLine(c.figures), c.line);
  }
  // The figures are converted, skipped, failed, warnings and seconds. Warnings are left out at 0,
  // and from a minute on the time turns into 1:01 or 1:02:03.
  EXPECT_EQ(SummaryLine({498, 0, 2, 0, 1.23}),
            "ras2bmp: 498 converted, 0 skipped, 2 failed in 1.2 s");
  EXPECT_EQ(SummaryLine({1, 2, 0, 1, 61}),
            "ras2bmp: 1 converted, 2 skipped, 0 failed, 1 warning in 1:01");
  EXPECT_EQ(SummaryLine({5, 0, 0, 3, 3723}),
            "ras2bmp: 5 converted, 0 skipped, 0 failed, 3 warnings in 1:02:03");
}

}  // namespace
}  // namespace tolvane
