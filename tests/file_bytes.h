#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tolvane::test {

using Bytes = std::vector<std::uint8_t>;

// A whole file written or read at once.
void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

}  // namespace tolvane::test
