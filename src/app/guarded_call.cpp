#include "app/guarded_call.h"

#include <QString>
#include <cerrno>
#include <exception>
#include <new>

#include "app/error_box.h"
#include "base/error.h"

namespace tolvane {
namespace {

// A file that cannot be opened is told with the reason; every other
// failure by its message alone. The window opens regular files only: a
// refusal without a reason of the system's, or for a folder, is that.
std::string WindowText(const Error& failure) {
  if (failure.Kind() != ErrorKind::kCannotOpen) {
    return failure.what();
  }
  if (failure.ErrorNumber() == 0 || failure.ErrorNumber() == EISDIR) {
    return std::string(failure.what()) + ": not a regular file";
  }
  return failure.Detailed();
}

// The message of the exception being handled; empty when it carries none.
QString CurrentFailureMessage() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QString::fromLatin1(kOutOfResourcesMessage);
  } catch (const Error& failure) {
    return QString::fromLocal8Bit(WindowText(failure));
  } catch (const std::exception& failure) {
    return QString::fromLocal8Bit(failure.what());
  } catch (...) {
    return QString();
  }
}

void ShowCurrentFailure() noexcept {
  try {
    ShowErrorBox(CurrentFailureMessage());
  } catch (...) {
    // Nothing is left that could tell the user.
  }
}

}  // namespace

void GuardedCall(const std::function<void()>& handler) noexcept {
  try {
    handler();
  } catch (...) {
    ShowCurrentFailure();
  }
}

int RunGuarded(const std::function<void()>& program) noexcept {
  try {
    program();
  } catch (...) {
    ShowCurrentFailure();
  }
  return 0;
}

}  // namespace tolvane
