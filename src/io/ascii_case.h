#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvane {

// Letter case as names compare on disks that ignore it, and as extensions
// are matched: ASCII letters only, every other byte as it is.
constexpr char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string AsciiFolded(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = AsciiLower(c);
  }
  return folded;
}

constexpr bool EqualWithoutAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace tolvane
