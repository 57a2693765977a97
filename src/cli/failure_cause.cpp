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
    case ErrorKind::kOther:
      break;
  }
  // A failure told by its message alone is the input's (its header, its
  // size, a clash), except memory and the folders, whose messages carry the
  // system's reason in their text.
  const std::string_view text = error.what();
  for (const std::string_view system : {"Out of system resources", "Cannot open folder ",
                                        "Cannot create folder ", "Cannot read folder "}) {
    if (text.starts_with(system)) {
      return FailureCause::kSystem;
    }
  }
  return FailureCause::kInput;
}

}  // namespace tolvane
