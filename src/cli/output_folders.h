#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane {

// The folders that outputs below -d need, made before any output is looked
// at (so that every output is judged by the same folders, and the system
// already knows, before the jobs run at once, that their names are free),
// and removed again at the end when no output went into them.
class OutputFolders {
 public:
  // Makes the folder that `file` goes into, with its parents. Returns the
  // folder that could not be made, if any.
  std::optional<std::string> MakeFor(const std::string& file);

  // Removes the folders it made that are empty, deepest first.
  void RemoveThoseLeftEmpty();

 private:
  bool Make(const std::string& folder);

  std::set<std::string> known_;
  std::vector<std::string> made_;  // in the order made: parents first
  std::optional<std::string> failed_;
};

}  // namespace tolvane
