#include "cli/file_identity.h"

#include <sys/stat.h>

#include <filesystem>

#include "cli/paths.h"

namespace tolvane {
namespace {

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') {
    path.pop_back();
  }
  return path;
}

}  // namespace

std::optional<PathIdentity> ExistingFileIdentity(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return std::nullopt;
  }
  return PathIdentity{info.st_dev, info.st_ino, ""};
}

PathIdentity OutputIdentities::Of(const std::string& named) {
  const std::string path = WithoutTrailingSlashes(named);
  if (auto existing = ExistingFileIdentity(path)) {
    return *existing;
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    // A link to nothing: the link itself stands for the file.
    return PathIdentity{info.st_dev, info.st_ino, ""};
  }
  const auto [folder, name] = SplitPath(path);
  if (folder == path) {  // "/" or "." that cannot be looked up
    return PathIdentity{0, 0, path};
  }
  auto known = folders_.find(folder);
  if (known == folders_.end()) {
    known = folders_.emplace(folder, Of(folder)).first;
  }
  PathIdentity identity = known->second;
  const std::string rest = identity.rest.empty() ? name : identity.rest + "/" + name;
  // The missing part has no links in it, so its text can be compared once
  // "." and ".." are taken out.
  identity.rest = std::filesystem::path(rest).lexically_normal().string();
  return identity;
}

}  // namespace tolvane
