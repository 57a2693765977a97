#include "test_files.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace tolvane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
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

Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels) {
  Bytes file = {0xA1,
                0xA2,
                0xA3,  // lead bytes
                static_cast<std::uint8_t>(factor_a),
                static_cast<std::uint8_t>(factor_a >> 8),
                static_cast<std::uint8_t>(width),
                static_cast<std::uint8_t>(width >> 8),
                static_cast<std::uint8_t>(factor_b),
                static_cast<std::uint8_t>(factor_b >> 8),
                0xB1,
                0xB2,  // spare word
                0xC1,
                0xC2,
                0xC3};  // tail bytes
  for (std::uint16_t pixel : pixels) {
    file.push_back(static_cast<std::uint8_t>(pixel >> 8));
    file.push_back(static_cast<std::uint8_t>(pixel));
  }
  return file;
}

const std::vector<std::uint16_t>& TestPixels() {
  static const std::vector<std::uint16_t> pixels = {
      0xF800, 0x07E0, 0x001F,  // top row: red, green, blue
      0x1234, 0xFFFF, 0x0841,  // bottom row
  };
  return pixels;
}

}  // namespace tolvane::test
