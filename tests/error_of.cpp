/*
 * Lets tests compare a raised Error by its text; exceptions of other types pass through to the
 * caller.
 */
#include "error_of.h"

#include "base/error.h"

namespace tolvane::test {

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return {};
}

}  // namespace tolvane::test
