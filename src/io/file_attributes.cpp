/*
 * Copies a file's extended attributes by path onto an open descriptor: the list of names comes
 * first, then each value is fetched and set in turn, and the first one that cannot be carried over
 * ends the copy with false, leaving those already set in place.
 */
#include "io/file_attributes.h"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace tolvane {
namespace {

bool Copyable(std::string_view name) {
  return name.starts_with("user.") || name.starts_with("security.") ||
         name.starts_with("trusted.") || name == "system.posix_acl_access";
}

// Fills `buffer` by `get(data, size)`, growing it while the value grows.
template <typename Get>
bool Fetch(std::vector<char>& buffer, Get get) {
  // The value can grow between the size query and the read; ERANGE then starts over with a new
  // size, eight times at most.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const ssize_t size = get(nullptr, 0);
    if (size < 0) {
      return false;
    }
    buffer.resize(static_cast<std::size_t>(size));
    // A second call with size 0 would only report a length again, so an empty value is not read.
    const ssize_t got = size == 0 ? 0 : get(buffer.data(), buffer.size());
    if (got >= 0) {
      buffer.resize(static_cast<std::size_t>(got));
      return true;
    }
    if (errno != ERANGE) {
      return false;
    }
  }
  return false;
}

}  // namespace

bool CopyExtendedAttributes(const std::string& from, int to) {
  std::vector<char> names;
  if (!Fetch(names,
             [&](char* data, std::size_t size) { return llistxattr(from.c_str(), data, size); })) {
    // A file system without extended attributes has none to lose.
    return errno == ENOTSUP;
  }
  std::vector<char> value;
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.data() + at);
    // Names are NUL-terminated back to back: "user.a" and "user.b" start at 0 and 7, and the loop
    // ends at 14.
    at += name.size() + 1;
    if (!Copyable(name)) {
      return false;
    }
    if (!Fetch(value, [&](char* data, std::size_t size) {
          return lgetxattr(from.c_str(), name.c_str(), data, size);
        })) {
      if (errno == ENODATA) {
        continue;  // gone meanwhile
      }
      return false;
    }
    if (fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace tolvane
