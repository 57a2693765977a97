#include "convert/ras_to_bmp.h"

#include <gtest/gtest.h>

#include <random>

#include "base/error.h"
#include "test_files.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::MakeRas;
using test::ReadFile;
using test::WriteFile;

class RasToBmpTest : public ::testing::Test {
 protected:
  // The BMP that the window would save for the same file.
  Bytes ThroughTheBitmap(const std::string& ras) {
    return test::SavedBmpOf(ras, dir_.File("through-bitmap.bmp"));
  }

  test::TempDir dir_;
};

Bytes RandomRas(std::uint16_t width, std::uint16_t height, double keep) {
  static std::mt19937 random(11);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (auto& pixel : pixels) {
    pixel = static_cast<std::uint16_t>(random());
  }
  Bytes file = MakeRas(width, 1, height, pixels);
  file.resize(14 + static_cast<std::size_t>((file.size() - 14) * keep));
  return file;
}

TEST_F(RasToBmpTest, WritesExactlyWhatTheWindowSaves) {
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"test picture", MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels())},
      {"width 1", RandomRas(1, 7, 1.0)},
      {"width 2", RandomRas(2, 5, 1.0)},
      {"width 5", RandomRas(5, 4, 1.0)},
      {"many batches", RandomRas(3, 3000, 1.0)},
      {"wide rows", RandomRas(65535, 3, 1.0)},
      {"ends in a later batch, inside a row", RandomRas(333, 901, 0.61)},
      {"ends on a lone byte", RandomRas(7, 9, 0.5)},
      {"only a header", MakeRas(40, 2, 50, {})},
      {"height 0", MakeRas(4, 0, 3, {1, 2, 3})},
      {"width 0", MakeRas(0, 2, 3, {1, 2, 3})},
      {"short header", {1, 2, 3, 2, 0, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    const std::string ras = dir_.File("in.ras");
    WriteFile(ras, c.file);
    ConvertRasFileToBmp(ras, dir_.File("out.bmp"));
    EXPECT_EQ(ReadFile(dir_.File("out.bmp")), ThroughTheBitmap(ras)) << c.what;
  }
}

TEST_F(RasToBmpTest, DeviceTargetIsWrittenFrontToBack) {
  const std::string ras = dir_.File("in.ras");
  WriteFile(ras, RandomRas(9, 9, 1.0));
  EXPECT_NO_THROW(ConvertRasFileToBmp(ras, "/dev/null"));
}

TEST_F(RasToBmpTest, FailuresLeaveTheEarlierFileAlone) {
  const std::string ras = dir_.File("in.ras");
  const std::string bmp = dir_.File("out.bmp");
  const Bytes earlier(500, 'e');
  WriteFile(bmp, earlier);

  WriteFile(ras, MakeRas(65535, 32768, 1, {}));  // 4 GiB: too large for BMP
  EXPECT_THROW(ConvertRasFileToBmp(ras, bmp), Error);
  EXPECT_EQ(ReadFile(bmp), earlier);

  WriteFile(ras, RandomRas(64, 64, 1.0));
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(4096, [&] { ConvertRasFileToBmp(ras, bmp); }),
            "Stream write error");
  EXPECT_EQ(ReadFile(bmp), earlier);
  EXPECT_EQ(dir_.Names().size(), 2u) << "no temporary file is left";
}

}  // namespace
}  // namespace tolvane
