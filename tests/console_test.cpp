/*
 * Captures the progress output of a console told it is 20 columns wide and checks where the first
 * line is cut.
 */
#include "cli/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace tolvane {
namespace {

TEST(ConsoleTest, TheProgressLineIsCutToTheTerminalWidth) {
  std::ostringstream err;
  {
    Console console(err, true, [] { return 20; });
    console.Start(1000, std::uint64_t{1} << 40);
    console.Finish();
  }
  const std::string text = err.str();
  // The line itself opens with '\r', so the search for the next one starts at 1.
  const std::string first = text.substr(0, text.find('\r', 1));
  EXPECT_EQ(first, "\rras2bmp: 0/1000 fil");  // 19 columns: never the last one
}

}  // namespace
}  // namespace tolvane
