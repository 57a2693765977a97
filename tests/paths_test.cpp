#include "cli/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(PathsTest, AListedNameIsPlacedBelowTheOutputFolderUnlessItLeadsOut) {
  struct Case {
    std::string listed;
    std::optional<std::string> place;
  };
  const std::vector<Case> cases = {
      {"./2024/s1.ras", "2024/s1.ras"},
      {"/home/s1.ras", "home/s1.ras"},
      {"s1.ras", "s1.ras"},
      {"a//b/./c.ras", "a/b/c.ras"},
      {"a/../b.ras", "b.ras"},
      {"//x.ras", "x.ras"},
      {".", ""},
      {"/", ""},
      {"x/..", ""},
      {"...", "..."},
      {"..x.ras", "..x.ras"},
      {"..", std::nullopt},
      {"../x.ras", std::nullopt},
      {"a/../../x.ras", std::nullopt},
      {"/../x.ras", "x.ras"},  // above the root is the root
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceBelowOutputFolder(c.listed), c.place) << c.listed;
  }
}

}  // namespace
}  // namespace tolvane
