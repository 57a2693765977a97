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
      {"overlong 3 \xe0\x80\xaf", "overlong 3 \\340\\200\\257"},  // '/' in three bytes
      {"overlong 3 \xe0\x9f\xbf", "overlong 3 \\340\\237\\277"},  // U+07FF in three bytes
      {"lowest 3 \xe0\xa0\x80", "lowest 3 \xe0\xa0\x80"},         // U+0800
      {"surrogate \xed\xa0\x80", "surrogate \\355\\240\\200"},    // U+D800
      {"surrogate \xed\xbf\xbf", "surrogate \\355\\277\\277"},    // U+DFFF
      {"around \xed\x9f\xbf\xee\x80\x80", "around \xed\x9f\xbf\xee\x80\x80"},  // U+D7FF, U+E000
      {"overlong 4 \xf0\x8f\xbf\xbf", "overlong 4 \\360\\217\\277\\277"},
      {"past the last \xf4\x90\x80\x80", "past the last \\364\\220\\200\\200"},
      {"ok \xe6\x9d\xb1 then \xff", "ok \xe6\x9d\xb1 then \\377"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WithVisibleControls(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace tolvane
