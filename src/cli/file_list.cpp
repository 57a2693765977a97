#include "cli/file_list.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace tolvane {
namespace {

class ListFile {
 public:
  explicit ListFile(const std::string& path)
      : fd_(path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)),
        owned_(path != "-") {
    if (fd_ < 0) {
      throw Error("Cannot open file " + path);
    }
  }
  ~ListFile() {
    if (owned_) {
      close(fd_);
    }
  }
  ListFile(const ListFile&) = delete;
  ListFile& operator=(const ListFile&) = delete;

  int fd() const { return fd_; }

 private:
  int fd_;
  bool owned_;
};

}  // namespace

std::vector<std::string> ReadFileList(const std::string& path, char separator) {
  const ListFile file(path);
  std::vector<std::string> names;
  std::string name;
  char buffer[65536];
  for (;;) {
    const ssize_t got = read(file.fd(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      throw Error("Stream read error");
    }
    if (got == 0) {
      break;
    }
    for (const char* c = buffer; c < buffer + got; ++c) {
      if (*c != separator) {
        name += *c;
      } else if (!name.empty()) {
        names.push_back(std::move(name));
        name.clear();
      }
    }
  }
  if (!name.empty()) {
    names.push_back(std::move(name));
  }
  return names;
}

}  // namespace tolvane
