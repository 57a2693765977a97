/*
 * Checks IsSameFile over a table of pairs of named files, and FoldedName on one mixed-case name. A
 * pair is one file when the identities are equal, or when the folders are equal, the names match
 * without ASCII case and at least one side carries the flag for an unreliable identity.
 */
#include "io/same_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {

namespace {

TEST(SameFileTest, OneIdentityOrOnADiskThatCannotTellOneFolderAndOneNameWithoutCase) {
  const FileIdentity file{1, 10};
  const FileIdentity other{1, 11};
  const FileIdentity folder{1, 2};
  const FileIdentity elsewhere{1, 3};
  struct Case {
    NamedFile a, b;
    bool same;
    std::string what;
  };
  const std::vector<Case> cases = {
      {{file, folder, "a.bmp"}, {file, elsewhere, "b.bmp"}, true, "one identity, any names"},
      {{file, folder, "A.bmp", true}, {other, folder, "a.BMP", false}, true, "spelled otherwise"},
      {{file, folder, "A.bmp", false}, {other, folder, "a.BMP", true}, true, "either unreliable"},
      {{file, folder, "A.bmp"}, {other, folder, "a.bmp"}, false, "identities that tell"},
      {{file, folder, "a.bmp", true}, {other, elsewhere, "a.bmp", true}, false, "another folder"},
      {{file, folder, "a.bmp", true}, {other, folder, "b.bmp", true}, false, "another name"},
      {{file, folder, "\xc3\x89.bmp", true},
       {other, folder, "\xc3\xa9.bmp", true},
       false,
       "case beyond ASCII"},
      {{file, folder, "a.bmp", true}, {other, folder, "a.bmp ", true}, false, "a longer name"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSameFile(c.a, c.b), c.same) << c.what;
    // The answer may not depend on the order: rows two and three set the flag on opposite sides of
    // a pair.
    EXPECT_EQ(IsSameFile(c.b, c.a), c.same) << c.what << ", turned round";
  }
  EXPECT_EQ(FoldedName("Scan-A.RAS"), "scan-a.ras");
}

}  // namespace
}  // namespace tolvane
