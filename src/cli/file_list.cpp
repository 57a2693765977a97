#include "cli/file_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "io/unique_fd.h"

namespace tolvane {

namespace {

// How much of an overlong name its message quotes.
constexpr std::size_t kQuoted = 64;

// "line 3 is longer than 4095 bytes: it begins abc... (cut)"; "name 3" in a
// list of names ended by NUL. Cut where a letter of UTF-8 begins.
std::string TooLongText(std::size_t number, char separator, std::string_view name) {
  std::size_t cut = std::min(kQuoted, name.size());
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(separator == '\0' ? "name " : "line ") + std::to_string(number) +
         " is longer than " + std::to_string(kLongestListedName) + " bytes: it begins " +
         std::string(name.substr(0, cut)) + "... (cut)";
}

// "line 3 holds a NUL byte, which no file name can": the system would take
// the name as ending there, another file than the one listed.
std::string HoldsNulText(std::size_t number) {
  return "line " + std::to_string(number) + " holds a NUL byte, which no file name can";
}

}  // namespace

FileIdentity ReadFileList(const std::string& path, char separator,
                          const std::function<void(std::string_view name)>& each,
                          const std::function<void(const std::string& message)>& refused) {
  UniqueFd owned;
  int fd = STDIN_FILENO;
  if (path != "-") {
    owned.Reset(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!owned.Valid()) {
      throw Error(ErrorKind::kCannotOpen, path, errno);
    }
    fd = owned.Get();
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    throw Error(ErrorKind::kCannotOpen, path, errno);
  }
  if (S_ISDIR(info.st_mode)) {
    throw Error("the file list is a folder");
  }
  std::string name;
  std::size_t number = 1;  // of the name being read
  const auto give = [&](std::string_view whole) {
    if (separator != '\0' && std::memchr(whole.data(), '\0', whole.size()) != nullptr) {
      refused(HoldsNulText(number));
    } else {
      each(whole);
    }
  };
  bool skipping = false;  // the rest of a name found too long
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Error(ErrorKind::kReadFailed, path, errno);
    }
    if (got == 0) {
      break;
    }
    // Names are taken a span at a time: a list may hold millions.
    const char* const end = buffer + got;
    for (const char* at = buffer; at < end;) {
      const char* stop = static_cast<const char*>(std::memchr(at, separator, end - at));
      const char* const span_end = stop != nullptr ? stop : end;
      if (!skipping) {
        const std::size_t room = kLongestListedName - name.size();
        const std::size_t span = static_cast<std::size_t>(span_end - at);
        if (span > room) {
          name.append(at, room);
          refused(TooLongText(number, separator, name));
          skipping = true;
          name.clear();
          name.shrink_to_fit();
        } else if (stop != nullptr && name.empty()) {
          if (span != 0) {
            give(std::string_view(at, span));  // whole in this buffer: no copy
          }
        } else {
          name.append(at, span);
        }
      }
      if (stop == nullptr) {
        break;
      }
      if (!name.empty() && !skipping) {
        give(name);
      }
      name.clear();
      skipping = false;
      ++number;
      at = stop + 1;
    }
  }
  if (!name.empty() && !skipping) {
    give(name);
  }
  return FileIdentity::Of(info);
}

}  // namespace tolvane
