#include "convert/ras_to_bmp.h"

#include <gtest/gtest.h>

#include <optional>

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
  test::TempDir dir_;
};

// A file of random pixels, cut after `kept` pixel bytes when given.
Bytes RandomRas(std::uint16_t width, std::uint32_t rows, std::optional<std::size_t> kept = {}) {
  test::RandomRas ras(width, rows, 11);
  if (kept) {
    ras.CutAfter(*kept);
  }
  return ras.file;
}

TEST_F(RasToBmpTest, WritesExactlyWhatTheWindowSaves) {
  // Rows go through the converter in batches; these cross and end on them.
  constexpr std::uint16_t kWidth = 100;
  const auto batch_rows = static_cast<std::uint32_t>(test::BatchRowsFor(kWidth));
  const std::size_t batch_bytes = std::size_t{batch_rows} * 2 * kWidth;
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"test picture", MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels())},
      {"width 1", RandomRas(1, 7)},
      {"width 2", RandomRas(2, 5)},
      {"width 5", RandomRas(5, 4)},
      {"three batches and a part", RandomRas(kWidth, 3 * batch_rows + 7)},
      {"wide rows", RandomRas(65535, 3)},
      {"ends in a later batch, inside a row", RandomRas(333, 901, 333 * 2 * 549 + 123)},
      {"ends on a batch's end", RandomRas(kWidth, 3 * batch_rows, 2 * batch_bytes)},
      {"ends one byte after a batch", RandomRas(kWidth, 3 * batch_rows, 2 * batch_bytes + 1)},
      {"ends on a lone byte", RandomRas(7, 9, 63)},
      {"only a header", MakeRas(40, 2, 50, {})},
      {"height 0", MakeRas(4, 0, 3, {1, 2, 3})},
      {"width 0", MakeRas(0, 2, 3, {1, 2, 3})},
      {"short header", {1, 2, 3, 2, 0, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    const std::string ras = dir_.File("in.ras");
    WriteFile(ras, c.file);
    ConvertRasFileToBmp(ras, dir_.File("out.bmp"));
    EXPECT_EQ(ReadFile(dir_.File("out.bmp")), test::SavedBmpOf(ras)) << c.what;
  }
}

TEST_F(RasToBmpTest, DeviceTargetIsWrittenFrontToBack) {
  const std::string ras = dir_.File("in.ras");
  WriteFile(ras, RandomRas(9, 9));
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

  WriteFile(ras, RandomRas(64, 64));
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(4096, [&] { ConvertRasFileToBmp(ras, bmp); }),
            "Stream write error");
  EXPECT_EQ(ReadFile(bmp), earlier);
  EXPECT_EQ(dir_.Names().size(), 2u) << "no temporary file is left";
}

}  // namespace
}  // namespace tolvane
