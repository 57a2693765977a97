#pragma once

#include <string>
#include <vector>

namespace tolvane::test {

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const;  // sorted, as NamesIn gives them

 private:
  std::string path_;
};

// The names of the entries of `folder`, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

}  // namespace tolvane::test
