#include "io/output_way.h"

#include <cerrno>

namespace tolvane {
namespace {

using Next = OutputWay::Next;

// The way for what a look found.
OutputWay WayForTarget(const OutputTarget& target, int looks, bool keep_existing) {
  if (target.way == OutputTarget::Way::kStream) {
    return {Next::kStream};
  }
  if (looks > 1 && keep_existing && (target.existing || target.refusal != 0)) {
    // Taken since the caller's judgement, which a new file then keeps.
    if (target.folder == -1) {
      return {Next::kFail, ESTALE};  // no folder to make the new file in
    }
    return {Next::kRenameAsNew};
  }
  if (!target.existing) {
    return {Next::kRename};  // a new file
  }
  // A second hard link, or a name that is a mount point of its own, is kept
  // only by writing the file where it is; so is one whose folder is not
  // known (reached through a link whose folder cannot be found).
  const bool renamable =
      target.folder != -1 && target.existing->st_nlink == 1 && !target.mount_point;
  return {renamable ? Next::kRename : Next::kInPlace};
}

}  // namespace

OutputWay NextOutputWay(const OutputTarget& target, OutputStep step, int error, int looks,
                        bool keep_existing) {
  switch (step) {
    case OutputStep::kFound:
      return WayForTarget(target, looks, keep_existing);
    case OutputStep::kNoNewFile:
      if (looks == 0) {
        return {Next::kLook};  // presumed new: what is at the name may tell more
      }
      // A folder that takes no new file may still let an existing one be
      // written where it is.
      return target.existing ? OutputWay{Next::kInPlace} : OutputWay{Next::kFail, error};
    case OutputStep::kOldFileNotKept:
      return {Next::kInPlace};
    case OutputStep::kFileGone:
      return looks >= kOutputLooks ? OutputWay{Next::kFail, ESTALE} : OutputWay{Next::kLook};
  }
  return {Next::kFail, EINVAL};
}

}  // namespace tolvane
