#include "cli/cpu_quota.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "io/test_hooks.h"

namespace tolvane {
namespace {

// The words of a line, split at spaces.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) {
    words.push_back(word);
  }
  return words;
}

// A mount point as mountinfo writes it: a space, a tab, a newline and a
// backslash as \ooo.
std::string Unescaped(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string digits = text.substr(i + 1, 3);
    if (text[i] == '\\' && digits.size() == 3 &&
        digits.find_first_not_of("01234567") == std::string::npos) {
      plain += static_cast<char>(std::stoi(digits, nullptr, 8));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// Where the unified hierarchy is mounted, and which group its top is: from
// mountinfo ("ID PARENT DEV ROOT POINT OPTIONS... - cgroup2 SOURCE ...").
struct UnifiedMount {
  std::string point = "/sys/fs/cgroup";
  std::string root = "/";
};

UnifiedMount FindUnifiedMount() {
  UnifiedMount mount;
  std::ifstream info(SystemPath("/proc/self/mountinfo"));
  for (std::string line; std::getline(info, line);) {
    const std::vector<std::string> words = Words(line);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() >= 5 && dash != words.end() && dash + 1 != words.end() &&
        dash[1] == "cgroup2") {
      mount.root = Unescaped(words[3]);
      mount.point = Unescaped(words[4]);
      break;
    }
  }
  return mount;
}

// The process's group in the unified hierarchy ("0::PATH"); none on v1.
std::optional<std::string> UnifiedGroup() {
  std::ifstream groups(SystemPath("/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    if (line.starts_with("0::")) {
      return line.substr(3);
    }
  }
  return std::nullopt;
}

std::optional<unsigned> QuotaIn(const std::string& folder) {
  std::ifstream file(SystemPath(folder + "/cpu.max"));
  std::string line;
  if (!std::getline(file, line)) {
    return std::nullopt;
  }
  return ProcessorsOfCpuMax(line);
}

}  // namespace

std::optional<unsigned> ProcessorsOfCpuMax(std::string_view text) {
  const std::vector<std::string> words = Words(std::string(text));
  if (words.size() != 2 || words[0] == "max") {
    return std::nullopt;
  }
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  for (auto [word, value] : {std::pair{&words[0], &quota}, std::pair{&words[1], &period}}) {
    const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), *value);
    if (error != std::errc() || end != word->data() + word->size()) {
      return std::nullopt;
    }
  }
  if (period == 0) {
    return std::nullopt;
  }
  const std::uint64_t processors = std::max<std::uint64_t>(1, (quota + period - 1) / period);
  return static_cast<unsigned>(std::min<std::uint64_t>(processors, 1u << 20));
}

std::optional<unsigned> CpuQuota() {
  const std::optional<std::string> group = UnifiedGroup();
  if (!group) {
    return std::nullopt;
  }
  const UnifiedMount mount = FindUnifiedMount();
  // The group as seen below the mount: its path less the mount's own top.
  std::string below = *group;
  if (mount.root != "/" && below.starts_with(mount.root)) {
    below = below.substr(mount.root.size());
  }
  std::string point = mount.point;  // without a closing '/': "" for "/"
  while (!point.empty() && point.back() == '/') {
    point.pop_back();
  }
  std::optional<unsigned> smallest;
  // From the group up to the top of the mount, each level once.
  std::string folder = point + below;
  for (;;) {
    while (folder.size() > point.size() && folder.back() == '/') {
      folder.pop_back();
    }
    if (const auto quota = QuotaIn(folder)) {
      smallest = std::min(smallest.value_or(*quota), *quota);
    }
    if (folder.size() <= point.size()) {
      break;
    }
    folder.erase(folder.rfind('/'));
  }
  return smallest;
}

}  // namespace tolvane
