#pragma once

#include "io/output_target.h"

namespace tolvane {

// What a step of writing an output reported (see OutputFile for the ways).
enum class OutputStep {
  kFound,           // a look found what the name reaches: the target
  kNoNewFile,       // the folder took no new file (errno: why)
  kOldFileNotKept,  // a replacement could not take the old file's owner,
                    // group, permission bits, ACL or extended attributes
  kFileGone,        // the file found to be written in place is no longer at
                    // the name (replaced or removed meanwhile)
};

// The way to take next.
struct OutputWay {
  enum class Next {
    kRename,       // a new file, or a replacement, written as a temporary
    kRenameAsNew,  // the same for a name whose file came after the caller's
                   // judgement: written as a new file, which keeps it
    kInPlace,      // the existing file overwritten where it is
    kStream,       // written as it goes
    kLook,         // the name looked at again
    kFail,         // "Cannot create file", for `error`
  };
  Next next = Next::kRename;
  int error = 0;
};

// How many looks a name may take while the files at it keep changing.
inline constexpr int kOutputLooks = 8;

// The one place that decides how an output is written: first from what the
// first look found (`looks` 1; 0 where a new file was presumed and the name
// not looked at yet), then again after each step that failed, from what it
// reported (`error`: its errno). `keep_existing`: a file found at the name
// by a later look came after the caller judged it, and is kept (the new
// file is made as a new one). OutputFile carries the answer out.
OutputWay NextOutputWay(const OutputTarget& target, OutputStep step, int error, int looks,
                        bool keep_existing);

}  // namespace tolvane
