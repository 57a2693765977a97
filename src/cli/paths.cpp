/*
 * Works out output paths from the text of input paths alone, without looking at the file system.
 * Ordinary names are handled by slicing the string, and the remaining cases go through
 * std::filesystem::path. PlaceBelowOutputFolder asks IsPlainRelativePath first, so that a path
 * already in normal form skips normalizing.
 */
#include "cli/paths.h"

#include <filesystem>

namespace tolvane {

bool IsPlainRelativePath(std::string_view path) {
  if (path.empty()) {
    return false;
  }
  std::size_t from = 0;
  for (;;) {
    const std::size_t slash = path.find('/', from);
    const std::string_view name =
        path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (name.empty() || name == "." || name == "..") {
      return false;
    }
    if (slash == std::string_view::npos) {
      return true;
    }
    from = slash + 1;
  }
}

std::string OutputNameFor(std::string_view ras_path, std::string_view suffix) {
  const std::size_t slash = ras_path.rfind('/');
  const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
  const std::string_view name = ras_path.substr(start);
  // Slicing would get these wrong: the last dot of ".." starts no extension, and replace_extension
  // adds the dot that a non-empty suffix lacks.
  if (name.empty() || name == "." || name == ".." || !suffix.starts_with('.')) {
    return std::filesystem::path(ras_path).replace_extension(suffix).string();
  }
  // The extension is from the name's last dot on, unless that dot starts the
  // name (".profile" has none).
  const std::size_t dot = name.rfind('.');
  // For "a.b/c.d.ras", start is 4 and dot is 3, so 7 characters stay: "a.b/c.d".
  const std::size_t keep =
      dot == std::string_view::npos || dot == 0 ? ras_path.size() : start + dot;
  std::string out;
  out.reserve(keep + suffix.size());
  out.append(ras_path, 0, keep);
  out.append(suffix);
  return out;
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

std::optional<std::string> PlaceBelowOutputFolder(std::string_view listed) {
  if (IsPlainRelativePath(listed)) {
    return std::string(listed);
  }
  const std::filesystem::path place =
      std::filesystem::path(listed).lexically_normal().relative_path();
  const std::string text = place.string();
  if (text == "." || text.empty()) {
    return std::string();
  }
  // After normalizing, ".." can remain only in front, so the first name settles it: "a/../../b"
  // has become "../b". The check for empty text above ensures that there is a first name.
  if (*place.begin() == "..") {
    return std::nullopt;
  }
  return text;
}

}  // namespace tolvane
