/*
 * Checks how a ras file becomes a Bitmap565: byte order, size, short or overlong files, refused
 * heights and reading in batches. Most tests build a file with MakeRas or RandomRas, load it
 * through the fixture's Load and compare the bitmap with the pixels that went in. CountingSource
 * stands in for the file where the number of bytes read matters. The last test also loads from
 * memory and compares the stored bytes.
 */
#include "ras/ras_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <optional>

#include "base/error.h"
#include "error_of.h"
#include "file_bytes.h"
#include "io/memory_source.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::MakeRas;
using test::TestPixels;

using test::PixelAt;

// The picture top row first, as the ras file lists it.
std::vector<std::uint16_t> Pixels(const Bitmap565& bitmap) {
  std::vector<std::uint16_t> pixels;
  for (std::int32_t y = 0; y < bitmap.Height(); ++y) {
    for (std::int32_t x = 0; x < bitmap.Width(); ++x) {
      pixels.push_back(PixelAt(bitmap, x, y));
    }
  }
  return pixels;
}

class RasLoaderTest : public ::testing::Test {
 protected:
  // Loads through a real file, the way the program does.
  void Load(const Bytes& file) {
    // The path and the bitmap are the same for each call within a test, so a later Load meets the
    // picture of the earlier one. The tests that load twice depend on this.
    const std::string path = dir_.File("picture.ras");
    test::WriteFile(path, file);
    LoadRasFile(path, bitmap_);
  }

  test::TempDir dir_;
  Bitmap565 bitmap_;
};

TEST_F(RasLoaderTest, HeaderWordsAreLittleEndianAndPixelsBigEndian) {
  Load(MakeRas(test::kTestWidth, 1, test::kTestHeight, TestPixels()));
  EXPECT_EQ(bitmap_.Width(), 3);
  EXPECT_EQ(bitmap_.Height(), 2);
  EXPECT_EQ(Pixels(bitmap_), TestPixels());
  // The storage itself: the bottom row first, little-endian words, zero fill.
  const Bytes stored(bitmap_.Data(), bitmap_.Data() + bitmap_.DataSize());
  // Three pixels take 6 bytes, filled up to 8, the next multiple of 4. The first stored word is
  // 0x1234, low byte first, from the bottom row.
  EXPECT_EQ(stored, (Bytes{0x34, 0x12, 0xFF, 0xFF, 0x41, 0x08, 0, 0,  //
                           0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0, 0}));
}

TEST_F(RasLoaderTest, HeightIsTheProductOfTheTwoFactors) {
  std::vector<std::uint16_t> pixels(24);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // Both bytes of a pixel are equal, from 0x0101 to 0x1818, so a swapped byte order makes no
    // difference here. The 24 values all differ, so a pixel in the wrong place shows.
    pixels[i] = static_cast<std::uint16_t>(0x0101 * (i + 1));
  }
  Load(MakeRas(4, 2, 3, pixels));
  EXPECT_EQ(bitmap_.Width(), 4);
  EXPECT_EQ(bitmap_.Height(), 6);
  EXPECT_EQ(Pixels(bitmap_), pixels);
}

TEST_F(RasLoaderTest, PixelKeepsItsBitFields) {
  Load(MakeRas(1, 1, 1, {0x1234}));
  EXPECT_EQ(PixelAt(bitmap_, 0, 0), 0x1234);
}

// Counts what the loader takes from its source.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(const Bytes& bytes) : inner_(bytes) {}
  std::size_t Read(std::uint8_t* data, std::size_t size) override {
    const std::size_t got = inner_.Read(data, size);
    // Adds what arrived, not what was asked for, so a read that meets the end of the data counts
    // with its true length.
    delivered += got;
    return got;
  }
  std::size_t delivered = 0;

 private:
  MemorySource inner_;
};

TEST_F(RasLoaderTest, ReadsExactlyThePixelAreaAndIgnoresWhatFollows) {
  std::vector<std::uint16_t> pixels(24, 0x4321);
  Bytes file = MakeRas(4, 2, 3, pixels);
  file.insert(file.end(), 1000, 0xEE);
  CountingSource source(file);
  LoadRas(source, bitmap_);
  // 14 header bytes and 4 x 6 pixels of 2 bytes. A loader that filled a whole batch regardless of
  // the picture's size would also take some of the 1000 bytes behind them.
  EXPECT_EQ(source.delivered, 14u + 48u);
  EXPECT_EQ(Pixels(bitmap_), pixels);
}

TEST_F(RasLoaderTest, FreeHeaderBytesDoNotMatter) {
  const Bytes original = MakeRas(test::kTestWidth, 2, 1, TestPixels());
  // Offsets 3 to 8 are left out because they hold factor_a, the width and factor_b. Flipping every
  // bit of the other bytes guarantees that each one really changes.
  for (std::size_t offset : {0, 1, 2, 9, 10, 11, 12, 13}) {
    Bytes changed = original;
    changed[offset] ^= 0xFF;
    Load(changed);
    EXPECT_EQ(bitmap_.Width(), 3) << "offset " << offset;
    EXPECT_EQ(bitmap_.Height(), 2) << "offset " << offset;
    EXPECT_EQ(Pixels(bitmap_), TestPixels()) << "offset " << offset;
  }
}

TEST_F(RasLoaderTest, ZeroSizesGiveAnEmptyPictureAndReadNoPixels) {
  const struct {
    std::uint16_t width, factor_a, factor_b;
    std::int32_t height;
  } cases[] = {{4, 0, 3, 0}, {4, 2, 0, 0}, {0, 2, 3, 6}};
  // A zero factor makes the height 0, while a zero width leaves the height at 2 x 3 = 6. The files
  // carry nine pixels all the same, so a loader that reads on past the header would deliver more
  // than 14 bytes.
  for (const auto& c : cases) {
    const Bytes file = MakeRas(c.width, c.factor_a, c.factor_b, std::vector<std::uint16_t>(9, 7));
    CountingSource source(file);
    LoadRas(source, bitmap_);
    EXPECT_TRUE(bitmap_.Empty());
    EXPECT_EQ(bitmap_.Width(), c.width);
    EXPECT_EQ(bitmap_.Height(), c.height);
    EXPECT_EQ(source.delivered, 14u);
  }
}

TEST_F(RasLoaderTest, SecondLoadLeavesOnlyTheSecondPicture) {
  // The first picture is the larger one, 4 x 6 against 3 x 2, so a size or pixels left over from
  // it would show.
  Load(MakeRas(4, 2, 3, std::vector<std::uint16_t>(24, 0xAAAA)));
  Load(MakeRas(test::kTestWidth, 1, test::kTestHeight, TestPixels()));
  EXPECT_EQ(bitmap_.Width(), 3);
  EXPECT_EQ(bitmap_.Height(), 2);
  EXPECT_EQ(Pixels(bitmap_), TestPixels());
}

TEST_F(RasLoaderTest, ShortFileAfterAFullOneHasZerosWhereItHasNoData) {
  Load(MakeRas(test::kTestWidth, 1, test::kTestHeight, TestPixels()));
  Bytes short_file = MakeRas(test::kTestWidth, 1, test::kTestHeight, {0xCAFE, 0xBEEF});
  short_file.push_back(0x9A);  // half of the third pixel
  Load(short_file);
  EXPECT_EQ(Pixels(bitmap_), (std::vector<std::uint16_t>{0xCAFE, 0xBEEF, 0x9A00, 0, 0, 0}));
  // Byte 6 is the first one after the row's three pixels of 2 bytes each.
  EXPECT_EQ(bitmap_.RowStart(0)[6], 0);  // fill bytes stay 0 too
}

TEST_F(RasLoaderTest, ShortHeaderCountsMissingBytesAsZero) {
  const struct {
    Bytes file;
    std::int32_t width, height;
  } cases[] = {
      {{}, 0, 0},
      {{1, 2, 3, 2, 0, 3, 0}, 3, 0},     // ends before factor_b
      {{1, 2, 3, 2, 0, 3, 0, 1}, 3, 2},  // factor_b's high byte missing
      {{1, 2, 3, 2, 0, 3, 0, 1, 0, 9}, 3, 2},
  };
  // In these files factor_a is 2 and the width 3. Without byte 7, factor_b counts as 0 and so does
  // the height; byte 7 alone gives factor_b 1 and height 2 x 1 = 2, with pixels that are all
  // missing and therefore 0.
  for (const auto& c : cases) {
    Load(c.file);
    EXPECT_EQ(bitmap_.Width(), c.width);
    EXPECT_EQ(bitmap_.Height(), c.height);
    EXPECT_EQ(Pixels(bitmap_), std::vector<std::uint16_t>(c.width * c.height, 0));
  }
}

TEST_F(RasLoaderTest, FileThatCannotBeOpenedIsReportedWithItsPath) {
  // A FIFO with no writer must not hang the open; a device is no picture.
  ASSERT_EQ(mkfifo(dir_.File("fifo.ras").c_str(), 0600), 0);
  for (const std::string& path :
       {dir_.File("missing.ras"), dir_.path(), dir_.File("fifo.ras"), std::string("/dev/zero")}) {
    EXPECT_EQ(test::ErrorOf([&] { LoadRasFile(path, bitmap_); }), "Cannot open file " + path);
  }
}

TEST_F(RasLoaderTest, HeightThatDoesNotFitIsRefusedAndKeepsThePicture) {
  Load(MakeRas(test::kTestWidth, 1, test::kTestHeight, TestPixels()));
  // 32769 x 65535 is 2147516415, just above the largest 32-bit signed value, and 65535 x 65535
  // would come out negative if it wrapped. The files hold no pixels, so the header alone has to
  // cause the refusal.
  for (auto [a, b] : {std::pair<std::uint16_t, std::uint16_t>{65535, 65535}, {32769, 65535}}) {
    EXPECT_THAT(test::ErrorOf([&] { Load(MakeRas(1, a, b, {})); }),
                ::testing::HasSubstr("too large"))
        << a << " x " << b;
  }
  EXPECT_EQ(bitmap_.Height(), 2);
  EXPECT_EQ(Pixels(bitmap_), TestPixels());
}

TEST_F(RasLoaderTest, LargestHeightThatFitsIsAccepted) {
  // 32767 * 65535 rows of width 0: the largest product below 2^31, no storage.
  Load(MakeRas(0, 32767, 65535, {}));
  EXPECT_EQ(bitmap_.Height(), 2147385345);
}

TEST_F(RasLoaderTest, FileAndMemoryGiveTheSamePictureOverManyBatches) {
  // Rows are read in batches: pictures that cross several, and files that
  // end inside a batch and a row, exactly on a batch's end, or one byte
  // after it.
  constexpr std::uint16_t kWidth = 100;
  const std::size_t batch_bytes = test::BatchRowsFor(kWidth) * 2 * kWidth;
  const auto batch_rows = static_cast<std::uint32_t>(test::BatchRowsFor(kWidth));
  // The cut at 333 * 2 * 549 + 123 keeps 549 rows of 666 bytes, then 61 pixels and one lone byte
  // of the next row.
  const struct {
    const char* what;
    std::uint16_t width;
    std::uint32_t rows;
    std::optional<std::size_t> kept;  // pixel bytes left in the file
  } cases[] = {
      {"rows wider than a batch", 65535, 3, {}},
      {"three batches and a part", kWidth, 3 * batch_rows + 7, {}},
      {"ends inside a later batch and row", 333, 901, 333 * 2 * 549 + 123},
      {"ends on a batch's end", kWidth, 3 * batch_rows, 2 * batch_bytes},
      {"ends one byte after a batch", kWidth, 3 * batch_rows, 2 * batch_bytes + 1},
  };
  for (const auto& c : cases) {
    test::RandomRas ras(c.width, c.rows, 7);
    if (c.kept) {
      ras.CutAfter(*c.kept);
    }
    const Bytes& file = ras.file;
    Load(file);
    EXPECT_EQ(Pixels(bitmap_), ras.pixels) << c.what;
    Bitmap565 from_memory;
    LoadRasBytes(file, from_memory);
    // The sizes must agree before memcmp, which reads that many bytes from both bitmaps. Comparing
    // the storage covers the fill bytes too, which Pixels leaves out.
    ASSERT_EQ(from_memory.DataSize(), bitmap_.DataSize());
    EXPECT_EQ(0, std::memcmp(from_memory.Data(), bitmap_.Data(), bitmap_.DataSize()));
  }
}

}  // namespace
}  // namespace tolvane
