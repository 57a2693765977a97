/*
 * Moves whole files between disk and memory in binary mode, so that no byte is translated, and
 * reports failures as std::runtime_error.
 */
#include "file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvane::test {

void WriteFile(const std::string& path, const Bytes& bytes) {
  // An existing file is emptied in place, so it keeps its inode, mode and hard links.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tolvane::test
