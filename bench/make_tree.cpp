// make_tree ROOT COUNT FOLDERS WIDTH HEIGHT LIST [deep]: makes an archive for
// the batch benchmarks: COUNT ras pictures of WIDTH x HEIGHT spread evenly
// over FOLDERS folders, ROOT/dFFFF/fNNNNNNN.ras, each with pixels of its own
// (so that an output written from the wrong input shows), and LIST, their
// names relative to ROOT, one a line. File names are unique across the tree,
// so a converter that writes every output into one folder can be compared
// too. With "deep" each folder is inside the one before: ROOT/l/l/.../l/.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  const bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  const bool deep = argc == 8 && std::string(argv[7]) == "deep";
  if (argc != 7 && !deep) {
    std::fprintf(stderr, "usage: make_tree ROOT COUNT FOLDERS WIDTH HEIGHT LIST [deep]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  const long folders = std::strtol(argv[3], nullptr, 10);
  const long width = std::strtol(argv[4], nullptr, 10);
  const long height = std::strtol(argv[5], nullptr, 10);
  if (count < 1 || folders < 1 || folders > count || width < 1 || width > 65535 || height < 1 ||
      height > 65535) {
    std::fprintf(stderr, "make_tree: bad sizes\n");
    return 2;
  }
  std::FILE* list = std::fopen(argv[6], "w");
  if (list == nullptr || (mkdir(root.c_str(), 0755) != 0 && errno != EEXIST)) {
    std::perror(root.c_str());
    return 1;
  }
  // factor_a = 1 and factor_b = height, so the height is the height.
  std::vector<unsigned char> bytes(14 + 2 * static_cast<std::size_t>(width * height));
  bytes[3] = 1;
  bytes[5] = static_cast<unsigned char>(width);
  bytes[6] = static_cast<unsigned char>(width >> 8);
  bytes[7] = static_cast<unsigned char>(height);
  bytes[8] = static_cast<unsigned char>(height >> 8);
  char file[64];
  std::string folder_name;
  long made_folder = -1;
  for (long i = 0; i < count; ++i) {
    const long folder = i * folders / count;
    if (folder != made_folder) {
      if (deep) {
        folder_name += made_folder < 0 ? "l" : "/l";
      } else {
        std::snprintf(file, sizeof file, "d%04ld", folder);
        folder_name = file;
      }
      if (mkdir((root + "/" + folder_name).c_str(), 0755) != 0 && errno != EEXIST) {
        std::perror(folder_name.c_str());
        return 1;
      }
      made_folder = folder;
    }
    std::snprintf(file, sizeof file, "/f%07ld.ras", i);
    const std::string name = folder_name + file;
    std::size_t at = 14;
    for (long y = 0; y < height; ++y) {
      for (long x = 0; x < width; ++x) {
        const std::uint32_t mixed = static_cast<std::uint32_t>(
            (x * 2654435761u) ^ (y * 40503u) ^ (static_cast<std::uint32_t>(i) * 2246822519u));
        const std::uint32_t pixel = (mixed >> 13 ^ mixed) & 0xFFFF;
        bytes[at++] = static_cast<unsigned char>(pixel >> 8);  // big-endian
        bytes[at++] = static_cast<unsigned char>(pixel);
      }
    }
    if (!WriteFile(root + "/" + name, bytes)) {
      std::perror(name.c_str());
      return 1;
    }
    std::fprintf(list, "%s\n", name.c_str());
  }
  return std::fclose(list) == 0 ? 0 : 1;
}
