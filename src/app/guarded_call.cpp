#include "app/guarded_call.h"

#include <QString>
#include <exception>
#include <new>

#include "app/error_box.h"
#include "base/error.h"

namespace tolvane {
namespace {

// The message of the exception being handled; empty when it carries none.
QString CurrentFailureMessage() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return QString::fromLatin1(kOutOfResourcesMessage);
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
