#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "ras_pattern.h"

namespace tolvane::bench {

// Test pictures, made once a run in a folder of their own, n x n pixels.
inline std::string PictureFile(int side) {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / "tolvane-bench";
    std::filesystem::create_directories(path);
    return path;
  }();
  static std::map<int, std::string> made;
  auto [it, fresh] = made.try_emplace(side, (folder / (std::to_string(side) + ".ras")).string());
  if (fresh && !WriteRasPattern(it->second, static_cast<std::uint16_t>(side),
                                static_cast<std::uint16_t>(side))) {
    throw std::runtime_error("cannot write " + it->second);
  }
  return it->second;
}

inline std::string OutputFile() {
  return (std::filesystem::temp_directory_path() / "tolvane-bench" / "out.bmp").string();
}

}  // namespace tolvane::bench
