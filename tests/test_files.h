#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> Names() const;

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const Bytes& bytes);
Bytes ReadFile(const std::string& path);

// The BMP that the window saves for a ras file: loaded, then saved as
// `scratch`, whose bytes are returned.
Bytes SavedBmpOf(const std::string& ras, const std::string& scratch);

// Runs `write` in a child process whose files may not grow past
// `limit_bytes`, as if the disk were full; returns the message of the Error
// it raised, or "no error".
std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write);

// A ras file: the header words at their offsets, then the pixels (given top
// row first) as big-endian words. The header's free bytes get fill values
// so that a loader that reads them shows up.
Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels);

// A small picture whose rows, columns and channels all differ: 3 x 2, so
// its rows need fill bytes, with pure red, green and blue among its pixels.
constexpr std::uint16_t kTestWidth = 3;
constexpr std::uint16_t kTestHeight = 2;
const std::vector<std::uint16_t>& TestPixels();

}  // namespace tolvane::test
