/*
 * Feeds the loader headers that claim far more pixels than the file holds and measures how much
 * resident memory the load adds. A claim that can be represented must load, with the absent rows
 * reading as zero; one that is too large must raise an Error and leave the bitmap empty.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "error_of.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras/ras_loader.h"
#include "ras_builders.h"
#include "resident_memory.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

// 16 MiB, against the 4 GiB that the first test's header claims at two bytes a pixel.
constexpr std::size_t kFewMegabytes = std::size_t{16} << 20;

using test::PixelAt;

TEST(HostileHeaderTest, HugeClaimCostsOnlyWhatTheFileHolds) {
  test::TempDir dir;
  const std::string path = dir.File("claim.ras");
  // 65535 x 32767 pixels, 4 GiB, claimed by a header alone and by a header
  // with the top rows.
  for (std::size_t rows_present : {0, 4}) {
    test::WriteFile(path, test::MakeRas(65535, 32767, 1,
                                        std::vector<std::uint16_t>(65535 * rows_present, 0xFFFF)));
    Bitmap565 bitmap;
    const std::size_t before = test::ResidentBytes();
    LoadRasFile(path, bitmap);
    ASSERT_EQ(bitmap.Width(), 65535);
    ASSERT_EQ(bitmap.Height(), 32767);
    // With four rows present, rows 0 to 3 are 0xFFFF and row 4 is the first absent one; with none,
    // row 0 is absent already.
    EXPECT_EQ(PixelAt(bitmap, 65534, 0), rows_present > 0 ? 0xFFFF : 0);
    EXPECT_EQ(PixelAt(bitmap, 0, 4), 0);
    EXPECT_EQ(PixelAt(bitmap, 65534, 32766), 0);
    if (test::kMemoryIsMeasurable) {
      EXPECT_LT(test::ResidentBytes() - before, kFewMegabytes) << rows_present << " rows";
    }
  }
}

TEST(HostileHeaderTest, HeightThatOverflowsIsRefusedWithoutMemory) {
  test::TempDir dir;
  test::WriteFile(dir.File("overflow.ras"), test::MakeRas(65535, 65535, 65535, {}));
  Bitmap565 bitmap;
  const std::size_t before = test::ResidentBytes();
  EXPECT_THAT(test::ErrorOf([&] { LoadRasFile(dir.File("overflow.ras"), bitmap); }),
              ::testing::HasSubstr("too large"));
  // A refused load must not leave a size behind without pixels.
  EXPECT_TRUE(bitmap.Empty());
  if (test::kMemoryIsMeasurable) {
    EXPECT_LT(test::ResidentBytes() - before, kFewMegabytes);
  }
}

}  // namespace
}  // namespace tolvane
