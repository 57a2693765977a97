#include "test_files.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "base/error.h"
#include "bitmap/bmp_writer.h"
#include "io/memory_source.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"
#include "ras/ras_rows.h"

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

Bytes SavedBmpOf(const std::string& ras) {
  Bitmap565 bitmap;
  LoadRasFile(ras, bitmap);
  const TempDir scratch;
  SaveBmpFile(bitmap, scratch.File("saved.bmp"));
  return ReadFile(scratch.File("saved.bmp"));
}

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return {};
}

std::uint16_t PixelAt(const Bitmap565& bitmap, std::int32_t x, std::int32_t y) {
  const std::uint8_t* row = bitmap.RowStart(y);
  return static_cast<std::uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
}

std::size_t BatchRowsFor(std::uint16_t width) {
  MemorySource nothing({});
  return PixelRowReader(nothing, std::size_t{2} * width).BatchRows();
}

RandomRas::RandomRas(std::uint16_t width, std::uint32_t rows, std::uint32_t seed)
    : pixels(std::size_t{width} * rows) {
  std::uint32_t factor_a = 1;
  while (rows / factor_a > 65535 || rows % factor_a != 0) {
    ++factor_a;
  }
  if (factor_a > 65535) {
    throw std::invalid_argument("no header factors for " + std::to_string(rows) + " rows");
  }
  std::mt19937 random(seed);
  for (auto& pixel : pixels) {
    pixel = static_cast<std::uint16_t>(random());
  }
  file = MakeRas(width, static_cast<std::uint16_t>(factor_a),
                 static_cast<std::uint16_t>(rows / factor_a), pixels);
}

void RandomRas::CutAfter(std::size_t pixel_bytes) {
  file.resize(RasHeader::kSize + pixel_bytes);
  for (std::size_t i = pixel_bytes / 2; i < pixels.size(); ++i) {
    pixels[i] = 0;
  }
  if (pixel_bytes % 2 == 1) {
    pixels[pixel_bytes / 2] = static_cast<std::uint16_t>(file.back() << 8);
  }
}

std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write) {
  int channel[2];
  if (pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    std::signal(SIGXFSZ, SIG_IGN);  // a short write instead of a killed process
    const rlimit limit{limit_bytes, limit_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    std::string message = "no error";
    try {
      write();
    } catch (const Error& error) {
      message = error.what();
    }
    const bool sent =
        ::write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    _exit(sent ? 0 : 1);
  }
  close(channel[1]);
  std::string message;
  char buffer[256];
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return message;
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
