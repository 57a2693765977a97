/*
 * Saves small bitmaps with SaveBmpFile into a temporary folder and compares the files with BMPs
 * put together independently of the writer. MakeBitmap and ExpectedBmp both take the pixels top
 * row first, so one list serves as the input and as the expectation. The later tests look at the
 * destination instead: what becomes of an existing file, a link, a device or a FIFO, and what is
 * left in the folder after a failure.
 */
#include "bitmap/bmp_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/error.h"
#include "child_process.h"
#include "error_of.h"
#include "fifo_threads.h"
#include "file_bytes.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::TempDir;
using test::WriteFile;

// `top_down` must hold width * height pixels, row after row; RowStart turns the top-down row
// number into its place in the bottom-up storage.
Bitmap565 MakeBitmap(std::int32_t width, std::int32_t height,
                     const std::vector<std::uint16_t>& top_down) {
  Bitmap565 bitmap;
  bitmap.SetSize(width, height);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) {
      const std::uint16_t pixel = top_down[static_cast<std::size_t>(y * width + x)];
      // The low byte goes first whatever the host's byte order: 0xF800 is stored as 00 F8.
      bitmap.RowStart(y)[2 * x] = static_cast<std::uint8_t>(pixel);
      bitmap.RowStart(y)[2 * x + 1] = static_cast<std::uint8_t>(pixel >> 8);
    }
  }
  return bitmap;
}

// The BMP the writer must produce, put together byte by byte.
Bytes ExpectedBmp(std::uint32_t width, std::uint32_t height,
                  const std::vector<std::uint16_t>& top_down) {
  // Width 3 gives (6 + 3) / 4 * 4 = 8 bytes a row.
  const std::uint32_t stride = (width * 2 + 3) / 4 * 4;
  const std::uint32_t image = stride * height;
  Bytes b;
  auto u16 = [&b](std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
  };
  auto u32 = [&u16](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  b.push_back('B');
  b.push_back('M');
  // The pixels start at 66: 14 bytes of file header, 40 of picture header and 12 of colour masks.
  // A 1 x 1 picture thus has a file size of 66 + 4 = 70.
  for (std::uint32_t v : {66 + image, 0u, 66u, 40u, width, height}) {
    u32(v);  // bfReserved1 and 2 together make the 0
  }
  u16(1);
  u16(16);
  // The 3 says that colour masks follow the header; they close this list as red, green and blue,
  // after the image size and four fields left at 0.
  for (std::uint32_t v : {3u, image, 0u, 0u, 0u, 0u, 0xF800u, 0x07E0u, 0x001Fu}) {
    u32(v);
  }
  // The test comes before the decrement, so y runs from height - 1 down to 0 and the unsigned
  // counter never indexes a row after wrapping.
  for (std::uint32_t y = height; y-- > 0;) {
    for (std::uint32_t x = 0; x < width; ++x) {
      u16(top_down[y * width + x]);
    }
    // Fills the row up to its stride: 2 zero bytes for width 3, none for width 2.
    b.resize(b.size() + (stride - 2 * width), 0);
  }
  return b;
}

class BmpWriterTest : public ::testing::Test {
 protected:
  std::string Save(const Bitmap565& bitmap) {
    const std::string path = dir_.File("out.bmp");
    SaveBmpFile(bitmap, path);
    return path;
  }

  // GoogleTest makes a new fixture for each test, so the folder's names are those of one test
  // alone.
  TempDir dir_;
};

TEST_F(BmpWriterTest, OnePixelFileHasTheExactBytes) {
  // Spelled out by hand rather than taken from ExpectedBmp, so that a mistake in that helper
  // cannot hide one in the writer.
  const Bytes expected = {
      'B',  'M',  70, 0, 0,    0,    0, 0, 0,    0, 66, 0, 0, 0,  // file header
      40,   0,    0,  0, 1,    0,    0, 0, 1,    0, 0,  0, 1, 0,
      16,   0,                              // size, width, height, planes, bits
      3,    0,    0,  0, 4,    0,    0, 0,  // BI_BITFIELDS, image size
      0,    0,    0,  0, 0,    0,    0, 0, 0,    0, 0,  0, 0, 0,
      0,    0,                                              // resolution, colours
      0,    0xF8, 0,  0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0,  0,  // masks
      0x00, 0xF8, 0,  0,                                    // the pixel and its row fill
  };
  EXPECT_EQ(ReadFile(Save(MakeBitmap(1, 1, {0xF800}))), expected);
}

TEST_F(BmpWriterTest, RowsAreWrittenBottomRowFirstWithFill) {
  // The sizes are 66 plus the padded rows: 2 x 2 gives 66 + 2 * 4 = 74, and 4 x 6 gives 66 + 6 * 8
  // = 114.
  const struct {
    std::int32_t width, height;
    std::vector<std::uint16_t> pixels;
    std::size_t file_size;
  } cases[] = {
      {test::kTestWidth, test::kTestHeight, test::TestPixels(), 82},
      {2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF}, 74},
      {4, 6, std::vector<std::uint16_t>(24, 0x1357), 114},
  };
  for (const auto& c : cases) {
    const Bytes written = ReadFile(Save(MakeBitmap(c.width, c.height, c.pixels)));
    EXPECT_EQ(written.size(), c.file_size);
    EXPECT_EQ(written, ExpectedBmp(c.width, c.height, c.pixels)) << c.width << " x " << c.height;
  }
}

TEST_F(BmpWriterTest, EmptyPictureGivesAnEmptyFile) {
  for (auto [width, height] : {std::pair{0, 5}, {5, 0}, {0, 0}}) {
    // Old contents are put back in every round, so a size of 0 shows that this save removed them.
    WriteFile(dir_.File("out.bmp"), Bytes(100, 'x'));
    Bitmap565 bitmap;
    bitmap.SetSize(width, height);
    EXPECT_EQ(std::filesystem::file_size(Save(bitmap)), 0u);
  }
}

TEST_F(BmpWriterTest, LongerExistingFileIsReplacedWhole) {
  const std::string path = dir_.File("out.bmp");
  WriteFile(path, Bytes(5000, 'x'));
  // chmod is not subject to the umask, so the mode is exactly 0640 before the save and can be
  // compared exactly after it.
  chmod(path.c_str(), 0640);
  SaveBmpFile(MakeBitmap(2, 2, {1, 2, 3, 4}), path);
  EXPECT_EQ(ReadFile(path), ExpectedBmp(2, 2, {1, 2, 3, 4}));
  struct stat info {};
  stat(path.c_str(), &info);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"out.bmp"});
}

TEST_F(BmpWriterTest, SymbolicLinkIsFollowedToItsFile) {
  const std::string target = dir_.File("real.bmp");
  WriteFile(target, Bytes(10, 'x'));
  // A relative target is resolved from the link's own folder, not from the working directory.
  std::filesystem::create_symlink("real.bmp", dir_.File("link.bmp"));
  SaveBmpFile(MakeBitmap(1, 1, {0xF800}), dir_.File("link.bmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("link.bmp")));
  EXPECT_EQ(ReadFile(target), ExpectedBmp(1, 1, {0xF800}));
}

TEST_F(BmpWriterTest, DeviceIsWrittenDirectly) {
  EXPECT_NO_THROW(SaveBmpFile(MakeBitmap(1, 1, {0xF800}), "/dev/null"));
}

TEST_F(BmpWriterTest, FifoGetsTheWholeFileFrontToBack) {
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The file comes to 66 + 200 * 600 = 120066 bytes, more than a Linux pipe holds by default, so
  // the writer depends on a reader that drains it meanwhile.
  std::vector<std::uint16_t> pixels(300 * 200);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint16_t>(i * 37);
  }
  // Has to come before the save: a blocking open of a FIFO for writing waits until somebody opens
  // it for reading.
  test::FifoReader reader(fifo);
  SaveBmpFile(MakeBitmap(300, 200, pixels), fifo);
  EXPECT_EQ(reader.Take(), ExpectedBmp(300, 200, pixels));
}

TEST_F(BmpWriterTest, HardLinkedFileIsOverwrittenInPlaceAndKeepsItsLink) {
  const std::string path = dir_.File("out.bmp");
  WriteFile(path, Bytes(5000, 'x'));
  std::filesystem::create_hard_link(path, dir_.File("other-name.bmp"));
  SaveBmpFile(MakeBitmap(2, 2, {1, 2, 3, 4}), path);
  // Read through the other name: had a new file been renamed over `path`, this name would still
  // show the 5000 old bytes and the link count would be 1.
  EXPECT_EQ(ReadFile(dir_.File("other-name.bmp")), ExpectedBmp(2, 2, {1, 2, 3, 4}));
  EXPECT_EQ(std::filesystem::hard_link_count(path), 2u);
  EXPECT_EQ(dir_.Names().size(), 2u);
}

TEST_F(BmpWriterTest, LinkThatLeadsNowhereIsNotWrittenThrough) {
  std::filesystem::create_symlink("missing/real.bmp", dir_.File("dangling.bmp"));
  EXPECT_EQ(test::ErrorOf([&] { SaveBmpFile(MakeBitmap(1, 1, {0}), dir_.File("dangling.bmp")); }),
            "Cannot create file " + dir_.File("dangling.bmp"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("dangling.bmp")));
}

TEST_F(BmpWriterTest, FileThatCannotBeCreatedIsReportedWithItsPath) {
  const Bitmap565 bitmap = MakeBitmap(1, 1, {0});
  // Three ways to fail: a folder that does not exist, a path that is itself a folder, and a path
  // that leads through a regular file.
  for (const std::string& path :
       {dir_.File("no/such/folder/out.bmp"), dir_.path(), dir_.File("out.bmp/x.bmp")}) {
    WriteFile(dir_.File("out.bmp"), Bytes(3, 'x'));  // a file where a folder is expected
    EXPECT_EQ(test::ErrorOf([&] { SaveBmpFile(bitmap, path); }), "Cannot create file " + path);
  }
}

TEST_F(BmpWriterTest, ShortWriteKeepsTheEarlierFileAndLeavesNoTemporary) {
  const std::string path = dir_.File("out.bmp");
  const Bytes earlier(300, 'e');
  WriteFile(path, earlier);
  Bitmap565 bitmap;
  // Needs 66 + 64 * 128 = 8258 bytes, so the limit of 4096 stops the write partway.
  bitmap.SetSize(64, 64);

  EXPECT_EQ(test::ErrorUnderFileSizeLimit(4096, [&] { SaveBmpFile(bitmap, path); }),
            "Stream write error");
  EXPECT_EQ(ReadFile(path), earlier);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"out.bmp"});
}

TEST_F(BmpWriterTest, PictureTooLargeForTheFormatIsRefusedBeforeAnyFileIsMade) {
  Bitmap565 bitmap;
  // 131072 * 32768 is 2^32, one more than the 32-bit size fields of a BMP can hold.
  bitmap.SetSize(65535, 32768);  // exactly 4 GiB of rows; never touched
  EXPECT_THAT(test::ErrorOf([&] { Save(bitmap); }), ::testing::HasSubstr("too large for BMP"));
  EXPECT_TRUE(dir_.Names().empty());
}

}  // namespace
}  // namespace tolvane
