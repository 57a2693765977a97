/*
 * Checks NextOutputWay as a table of decisions. What was found at an output's name, the step that
 * just ended with its error, the number of looks so far and the wish to keep an existing file go
 * in; the next thing to do comes out. Each row describes its finding as a small Found, which
 * TargetOf turns into the OutputTarget the function takes. Rows are plain values, so a race such
 * as a file vanishing between two looks needs no real file.
 */
#include "io/output_way.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tolvane {
namespace {

using Next = OutputWay::Next;

// What a look found at the name.
struct Found {
  bool existing = false;  // a regular file
  // Counts only with existing set, since TargetOf puts it into the stat of a found file.
  nlink_t links = 1;
  bool mount_point = false;
  int folder = 3;  // -1: none known
  bool stream = false;
  int refusal = 0;  // for a judge: why it may not be written
};

OutputTarget TargetOf(const Found& found) {
  OutputTarget target;
  target.folder = found.folder;
  if (found.existing) {
    // Type, mode and link count are filled in and the rest stays zero, so no row can rest on a
    // size, an owner or a time.
    struct stat file {};
    file.st_mode = S_IFREG | 0644;
    file.st_nlink = found.links;
    target.existing = file;
  }
  target.mount_point = found.mount_point;
  target.refusal = found.refusal;
  if (found.stream) {
    target.way = OutputTarget::Way::kStream;
  }
  return target;
}

TEST(OutputWayTest, EachStepLeadsToTheWayThatKeepsWhatMustBeKept) {
  const Found none, file{.existing = true};
  const struct {
    const char* what;
    Found found;
    OutputStep step;
    int error, looks;
    // Makes a difference from the second look on: a file first seen then was never judged, so
    // kRenameAsNew is expected, while the same file at look 1 gives kRename.
    bool keep_existing;
    Next next;
    // Compared only where next is kFail. EACCES is handed on from the failed step, while ESTALE is
    // expected in rows whose own error is 0.
    int fail_error;
  } cases[] = {
      {"a new name", none, OutputStep::kFound, 0, 1, false, Next::kRename, 0},
      {"a file of one link", file, OutputStep::kFound, 0, 1, false, Next::kRename, 0},
      {"a second hard link",
       {.existing = true, .links = 2},
       OutputStep::kFound,
       0,
       1,
       false,
       Next::kInPlace,
       0},
      {"a mount point",
       {.existing = true, .mount_point = true},
       OutputStep::kFound,
       0,
       1,
       false,
       Next::kInPlace,
       0},
      {"no folder to rename in",
       {.existing = true, .folder = -1},
       OutputStep::kFound,
       0,
       1,
       false,
       Next::kInPlace,
       0},
      {"a stream", {.stream = true}, OutputStep::kFound, 0, 1, false, Next::kStream, 0},
      {"-n: a file that came after the judgement", file, OutputStep::kFound, 0, 2, true,
       Next::kRenameAsNew, 0},
      {"-n: a folder that came after the judgement",
       {.refusal = EISDIR},
       OutputStep::kFound,
       0,
       2,
       true,
       Next::kRenameAsNew,
       0},
      {"-n: a file that came, no folder",
       {.existing = true, .folder = -1},
       OutputStep::kFound,
       0,
       2,
       true,
       Next::kFail,
       ESTALE},
      {"-n: the first look is the judgement", file, OutputStep::kFound, 0, 1, true, Next::kRename,
       0},
      {"no new file in a folder, for a new name", none, OutputStep::kNoNewFile, EACCES, 1, false,
       Next::kFail, EACCES},
      {"no new file, an existing one", file, OutputStep::kNoNewFile, EACCES, 1, false,
       Next::kInPlace, 0},
      {"no new file, nothing looked at yet", none, OutputStep::kNoNewFile, EACCES, 0, false,
       Next::kLook, 0},
      {"what the old file had cannot be kept", file, OutputStep::kOldFileNotKept, 0, 1, false,
       Next::kInPlace, 0},
      {"the file to write in place went",
       {.existing = true, .links = 2},
       OutputStep::kFileGone,
       0,
       1,
       false,
       Next::kLook,
       0},
      {"it went at every look",
       {.existing = true, .links = 2},
       OutputStep::kFileGone,
       0,
       kOutputLooks,
       false,
       Next::kFail,
       ESTALE},
  };
  for (const auto& c : cases) {
    const OutputWay way =
        NextOutputWay(TargetOf(c.found), c.step, c.error, c.looks, c.keep_existing);
    EXPECT_EQ(way.next, c.next) << c.what;
    if (c.next == Next::kFail) {
      EXPECT_EQ(way.error, c.fail_error) << c.what;
    }
  }
}

}  // namespace
}  // namespace tolvane
