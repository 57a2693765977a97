#include "cli/failure_cause.h"

#include <cerrno>
#include <string_view>

#include "base/error.h"

namespace tolvane {
namespace {

// The system's reasons that say the name leads to no file to read or
// write, which no rerun changes; any other reason may pass.
bool NamesNoFile(int error_number) {
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case EISDIR:
    case ENAMETOOLONG:
    case ENXIO:
      return true;
    default:
      return false;
  }
}

}  // namespace

FailureCause CauseOf(const Error& error) {
  switch (error.Kind()) {
    case ErrorKind::kOutputOfAnother:
      return FailureCause::kInput;
    case ErrorKind::kOutOfResources:
    case ErrorKind::kFileChanged:
    case ErrorKind::kFolderChanged:
      return FailureCause::kSystem;
    case ErrorKind::kCannotOpen:
    case ErrorKind::kCannotCreate:
    case ErrorKind::kReadFailed:
    case ErrorKind::kWriteFailed:
      return NamesNoFile(error.ErrorNumber()) ? FailureCause::kInput : FailureCause::kSystem;
    case ErrorKind::kCannotOpenFolder:
    case ErrorKind::kCannotReadFolder:
    case ErrorKind::kCannotCreateFolder:
      // A reason of the program's own (another user's link, not followed)
      // stays as it is on a rerun.
      return error.ErrorNumber() == 0 || NamesNoFile(error.ErrorNumber()) ? FailureCause::kInput
                                                                          : FailureCause::kSystem;
    case ErrorKind::kOther:
      break;
  }
  // A failure told by its message alone is the input's (its header, its
  // size, a clash), except memory that could not be had.
  return error.what() == std::string_view(kOutOfResourcesMessage) ? FailureCause::kSystem
                                                                  : FailureCause::kInput;
}

}  // namespace tolvane
