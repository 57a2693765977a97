#pragma once

#include <stdexcept>
#include <string>

namespace tolvane {

// The one failure type of the program: it carries the text the user is shown.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace tolvane
