#pragma once

#include <functional>
#include <string>

namespace tolvane::test {

// The message of the Error that `call` raises; empty when it raises none.
std::string ErrorOf(const std::function<void()>& call);

}  // namespace tolvane::test
