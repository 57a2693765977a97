/*
 * Checks SplitPath over a table of paths: slashes at the end are dropped, repeated ones count as
 * one, a path without a folder gets ".", and "/" alone has an empty name.
 */
#include "io/split_path.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tolvane {
namespace {

TEST(SplitPathTest, APathIsItsFolderAndItsLastName) {
  struct Case {
    std::string path, folder, name;
  };
  const std::vector<Case> cases = {
      {"a/b/c", "a/b", "c"}, {"c", ".", "c"},      {"/c", "/", "c"},  {"a/b/", "a", "b"},
      {"a/b///", "a", "b"},  {"a//b", "a", "b"},   {"//c", "/", "c"}, {"/a/b.ras", "/a", "b.ras"},
      {"./x", ".", "x"},     {"../x/", "..", "x"}, {"/", "/", ""},    {"", ".", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitPath(c.path), std::make_pair(c.folder, c.name)) << c.path;
  }
}

}  // namespace
}  // namespace tolvane
