#include "cli/paths.h"

#include <filesystem>

namespace tolvane {

std::string OutputNameFor(const std::string& ras_path, std::string_view suffix) {
  return std::filesystem::path(ras_path).replace_extension(suffix).string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) {
    return name;
  }
  if (name.empty()) {
    return folder;
  }
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::optional<std::string> PlaceBelowOutputFolder(const std::string& listed) {
  const std::filesystem::path place =
      std::filesystem::path(listed).lexically_normal().relative_path();
  const std::string text = place.string();
  if (text == "." || text.empty()) {
    return std::string();
  }
  if (*place.begin() == "..") {
    return std::nullopt;
  }
  return text;
}

}  // namespace tolvane
