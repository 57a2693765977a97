#include "cli/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "cli/paths.h"

namespace tolvane {
namespace {

struct Entry {
  std::string name;
  bool folder;  // otherwise a ras file
};

struct FolderStep {
  std::string path;
  std::string below;  // the folder's own path below the walk's start, or ""
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// The folders and ras files of one folder, sorted by name; false when the
// folder cannot be opened or read. Only the start is opened through a link.
bool ReadFolder(const std::string& path, bool follow_link, std::vector<Entry>& entries) {
  const int fd =
      open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW));
  if (fd < 0) {
    return false;
  }
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    close(fd);
    return false;
  }
  bool read_all = true;
  for (;;) {
    errno = 0;
    const dirent* item = readdir(dir);
    if (item == nullptr) {
      read_all = errno == 0;
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") {
      continue;
    }
    unsigned char type = item->d_type;
    struct stat info {};
    if (type == DT_UNKNOWN && fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      type = S_ISDIR(info.st_mode)   ? DT_DIR
             : S_ISLNK(info.st_mode) ? DT_LNK
             : S_ISREG(info.st_mode) ? DT_REG
                                     : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      entries.push_back({name, true});
    } else if (HasRasExtension(name) &&
               (type == DT_REG || (type == DT_LNK && fstatat(fd, name.c_str(), &info, 0) == 0 &&
                                   S_ISREG(info.st_mode)))) {
      entries.push_back({name, false});
    }
  }
  closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return read_all;
}

}  // namespace

bool HasRasExtension(std::string_view name) {
  if (name.size() < 4) {
    return false;
  }
  const std::string_view end = name.substr(name.size() - 4);
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return end[0] == '.' && lower(end[1]) == 'r' && lower(end[2]) == 'a' && lower(end[3]) == 's';
}

void WalkRasFiles(const std::string& folder, const WalkCallbacks& callbacks) {
  // Depth first, with the folders still to finish on a stack of their own
  // rather than the call stack, however deep the tree.
  std::vector<FolderStep> steps;
  auto enter = [&](const std::string& path, const std::string& below, bool follow_link) {
    FolderStep step{path, below, {}, 0};
    if (!ReadFolder(path, follow_link, step.entries)) {
      callbacks.failed(path, "Cannot open folder " + path);
    }
    steps.push_back(std::move(step));
  };
  enter(folder, "", true);
  while (!steps.empty()) {
    FolderStep& step = steps.back();
    if (step.next == step.entries.size()) {
      steps.pop_back();
      continue;
    }
    const Entry entry = step.entries[step.next++];
    const std::string path = JoinPath(step.path, entry.name);
    const std::string below = JoinPath(step.below, entry.name);
    if (entry.folder) {
      enter(path, below, false);  // `step` is not used past this point
    } else {
      callbacks.found(path, below);
    }
  }
}

}  // namespace tolvane
