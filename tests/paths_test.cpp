/*
 * Checks the two functions that derive output names from input names, as pure text work without
 * touching a disk. The first test pins PlaceBelowOutputFolder to written-out answers; the second
 * holds it and OutputNameFor against std::filesystem::path over names full of dots and slashes.
 */
#include "cli/paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvane {
namespace {

TEST(PathsTest, AListedNameIsPlacedBelowTheOutputFolderUnlessItLeadsOut) {
  struct Case {
    std::string listed;
    // No value means the name leads out of the output folder, as a/../../x.ras does with its
    // second step up; an empty string means the folder itself.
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

// The quick ways for plain names give what the general rules of paths give.
TEST(PathsTest, PlainNamesTakeTheQuickWayToTheSameAnswer) {
  const std::vector<std::string> names = {
      "a.ras",     "a",       ".ras",      "a.b.ras",    "d/a.ras",    "d.x/a",
      "d/.hidden", "d/..ras", "d/a.",      "a..ras",     "dir/",       "d/.",
      "d/..",      ".",       "..",        "/",          "",           "/abs/a.ras",
      "a//b.ras",  "./a.ras", "a/./b.ras", "a/../b.ras", "../a.ras",   "x/y/z.RAS",
      "...",       "..x.ras", "d/...",     "d/.a.b",     "über/ä.ras", "a/b/c/d/e.f.g"};
  for (const std::string& name : names) {
    for (const std::string_view suffix : {std::string_view(".bmp"), std::string_view(".png")}) {
      // The library takes a leading dot as part of the name, so .ras becomes .ras.bmp, while
      // a.b.ras loses only its last part and becomes a.b.bmp.
      EXPECT_EQ(OutputNameFor(name, suffix),
                std::filesystem::path(name).replace_extension(suffix).string())
          << name;
    }
    const std::filesystem::path place =
        std::filesystem::path(name).lexically_normal().relative_path();
    // Emptiness is tested before begin() is dereferenced, which an empty path does not allow. A
    // trailing slash survives: d/. must give d/.
    const std::optional<std::string> general =
        place.string() == "." || place.empty() ? std::optional<std::string>("")
        : *place.begin() == ".."               ? std::nullopt
                                               : std::optional<std::string>(place.string());
    EXPECT_EQ(PlaceBelowOutputFolder(name), general) << name;
  }
}

}  // namespace
}  // namespace tolvane
