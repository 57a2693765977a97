#include "cli/message_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(MessageTextTest, ControlsOfEveryKindAreEscapedAndLettersStay) {
  struct Case {
    std::string text, shown;
  };
  const std::vector<Case> cases = {
      {"plain name.ras", "plain name.ras"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"\x1b]0;title\x07", "\\033]0;title\\007"},
      {"del\x7f", "del\\177"},
      {"Grüße, 東京, Ωμέγα.ras", "Grüße, 東京, Ωμέγα.ras"},  // letters of any script
      {"c1 \xc2\x9b"
       "31m",
       "c1 \\302\\23331m"},  // U+009B, a C1 control
      {"next line \xc2\x85.", "next line \\302\\205."},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},     // U+00A0 is no control
      {"raw \x9b byte", "raw \\233 byte"},  // a byte of no sequence
      {"cut \xe6\x9d", "cut \\346\\235"},   // a sequence cut short
      {"overlong \xc0\xaf", "overlong \\300\\257"},
      {"ok \xe6\x9d\xb1 then \xff", "ok \xe6\x9d\xb1 then \\377"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithVisibleControls(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace tolvane
