#pragma once

#include <string>

namespace tolvane {

// Gives the file open as `to` the POSIX access ACL and the user, security
// and trusted extended attributes of the file at `from` (a path; the last
// name is not followed). False when one of them, or any other attribute the
// file has, cannot be given (the caller then keeps the old file instead).
bool CopyExtendedAttributes(const std::string& from, int to);

}  // namespace tolvane
