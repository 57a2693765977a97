/*
 * Checks the storage rules of Bitmap565: rows padded to four bytes and kept bottom row first,
 * zeroed storage after a resize, and the old picture kept when a resize fails. Refusals are
 * checked by their message or by the type Error, and no bitmap is shared between tests.
 */
#include "bitmap/bitmap565.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/error.h"
#include "error_of.h"

namespace tolvane {
namespace {

TEST(Bitmap565Test, StrideIsTwoBytesAPixelRoundedUpToFour) {
  // Width 3 takes 6 bytes, rounded up to 8; width 65535 takes 131070, rounded up to 131072.
  const struct {
    std::int32_t width;
    std::size_t stride;
  } cases[] = {{0, 0}, {1, 4}, {2, 4}, {3, 8}, {4, 8}, {5, 12}, {65535, 131072}};
  for (const auto& c : cases) {
    EXPECT_EQ(Bitmap565::StrideFor(c.width), c.stride) << "width " << c.width;
  }
}

TEST(Bitmap565Test, RowsAreStoredBottomRowFirst) {
  Bitmap565 bitmap;
  bitmap.SetWidth(3);
  bitmap.SetHeight(2);
  EXPECT_EQ(bitmap.Width(), 3);
  EXPECT_EQ(bitmap.Height(), 2);
  EXPECT_EQ(bitmap.DataSize(), 16u);
  // The stride of 3 pixels is 8 bytes, so the top row starts one stride into the block of 16.
  EXPECT_EQ(bitmap.RowStart(0) - bitmap.Data(), 8);
  EXPECT_EQ(bitmap.RowStart(1) - bitmap.Data(), 0);
}

TEST(Bitmap565Test, RowOutsideThePictureIsRefused) {
  Bitmap565 bitmap;
  bitmap.SetSize(3, 2);
  for (std::int32_t row : {-1, 2, 1000}) {
    EXPECT_EQ(test::ErrorOf([&] { bitmap.RowStart(row); }), "Scan line index out of range")
        << "row " << row;
  }
}

TEST(Bitmap565Test, ZeroWidthHasRowsWithoutPixels) {
  Bitmap565 bitmap;
  bitmap.SetSize(0, 5);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.DataSize(), 0u);
  // The height still bounds the index although no bytes are stored: 4 is the last of the 5 rows.
  EXPECT_NO_THROW(bitmap.RowStart(4));
  EXPECT_THROW(bitmap.RowStart(5), Error);
}

TEST(Bitmap565Test, EveryResizeGivesZeroedStorage) {
  Bitmap565 bitmap;
  bitmap.SetSize(4, 4);
  // Marks all 32 bytes, so that a resize to the same size that kept the old contents would show.
  std::memset(bitmap.RowStart(3), 0xAB, bitmap.DataSize());  // the bottom row starts the block
  bitmap.SetSize(4, 4);
  for (std::size_t i = 0; i < bitmap.DataSize(); ++i) {
    ASSERT_EQ(bitmap.Data()[i], 0) << "byte " << i;
  }
}

TEST(Bitmap565Test, StorageThatCannotBeHadIsReportedAndKeepsTheOldPicture) {
  Bitmap565 bitmap;
  bitmap.SetSize(2, 1);
  bitmap.RowStart(0)[0] = 0x5A;
  // 131072 bytes a row times 2^31 - 32768 rows: far beyond any address space.
  EXPECT_EQ(test::ErrorOf([&] { bitmap.SetSize(65535, 2147450880); }), "Out of system resources");
  EXPECT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(bitmap.RowStart(0)[0], 0x5A);
}

}  // namespace
}  // namespace tolvane
