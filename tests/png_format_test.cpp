/*
 * Converts ras files to PNG in a temporary folder and checks the bytes, the outcomes and what is
 * left after a stop or a full disk. The expected bytes come from the converter itself, writing to
 * a fresh name, so most comparisons say that a harder route ends in the same file as the plain
 * one. A second hard link on the output is what forces the route that overwrites in place. Faults
 * are brought about in helpers that run the conversion under a pause hook or a file size limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bitmap/png_format.h"
#include "bitmap/png_layout.h"
#include "child_process.h"
#include "convert/ras_to_bmp.h"
#include "file_bytes.h"
#include "io/test_hooks.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

// As long as the PNG signature and written in its place, so a file that carries it cannot be read
// as a PNG, and a later run can tell that it was left incomplete.
const std::vector<std::uint8_t> kMark = {0, 0, 'T', 'o', 'l', 'v', 0, 0};

class PngFormatTest : public ::testing::Test {
 protected:
  // The body runs after the members below are set, so png_, ras_ and picture_ are ready for it.
  // The output name is new, which makes expected_ the result of an undisturbed conversion.
  PngFormatTest() {
    WriteFile(ras_, picture_.file);
    expected_ = Convert(ras_, dir_.File("fresh.png"));
  }

  ConvertRequest Request(const std::string& input, const std::string& output,
                         const PictureFormat& format) const {
    ConvertRequest request;
    // Only the address is kept, so the format must outlive the request; the tests pass png_ or a
    // local that lives through the conversion.
    request.format = &format;
    request.input = {.folder = AT_FDCWD, .name = input, .shown = input};
    request.output = [output] {
      return FileAt{.folder = AT_FDCWD, .name = output, .shown = output};
    };
    return request;
  }

  Bytes Convert(const std::string& input, const std::string& output) const {
    ConvertRasFile(Request(input, output, png_));
    return ReadFile(output);
  }

  // Must stay above ras_, whose initializer asks it for a path.
  test::TempDir dir_;
  PngFormat png_{kDefaultPngLevel, 4};
  std::string ras_ = dir_.File("in.ras");
  test::RandomRas picture_{30, 20, 9};
  Bytes expected_;
};

TEST_F(PngFormatTest, TheBytesDependOnTheLevelAloneNotOnTheThreads) {
  // Some 700 KiB of rows: several blocks, each compressed apart.
  const test::RandomRas big(300, 800, 4);
  WriteFile(dir_.File("big.ras"), big.file);
  std::vector<Bytes> written;
  // Blocks are compressed apart, so the way they are cut must not follow the number of threads;
  // one thread gives the file that two and eight have to match.
  for (const unsigned threads : {1u, 2u, 8u}) {
    const PngFormat format(kDefaultPngLevel, threads);
    const std::string out = dir_.File("big" + std::to_string(threads) + ".png");
    ConvertRasFile(Request(dir_.File("big.ras"), out, format));
    written.push_back(ReadFile(out));
  }
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0], written[2]);
  // Level 0 stores the rows without compressing them, which comes near the largest file possible
  // and so puts PngLengthBound to the test.
  const PngFormat stored(0, 4);
  ConvertRasFile(Request(dir_.File("big.ras"), dir_.File("stored.png"), stored));
  EXPECT_GT(ReadFile(dir_.File("stored.png")).size(), written[0].size());
  EXPECT_LE(ReadFile(dir_.File("stored.png")).size(), PngLengthBound(300, 800));
}

TEST_F(PngFormatTest, ASmoothPictureIsFilteredAndANoisyOneKeepsItsRepeats) {
  // A gradient: its rows differ from the ones above by little.
  std::vector<std::uint16_t> smooth;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      // Packs 5, 6 and 5 bits. The largest values are 299 * 32 / 300 = 31, 199 * 64 / 200 = 63 and
      // 498 * 32 / 500 = 31, so no part spills into its neighbour.
      smooth.push_back(static_cast<std::uint16_t>((x * 32 / 300) << 11 | (y * 64 / 200) << 5 |
                                                  ((x + y) * 32 / 500)));
    }
  }
  WriteFile(dir_.File("smooth.ras"), test::MakeRas(300, 1, 200, smooth));
  const Bytes png = Convert(dir_.File("smooth.ras"), dir_.File("smooth.png"));
  // A twentieth of the 120,000 bytes of pixels in the input, so 6,000 bytes.
  EXPECT_LT(png.size(), 300 * 200 * 2 / 20);
  // Few colours in random order: whole pixels repeat, which a filter would
  // hide from deflate.
  std::vector<std::uint16_t> noisy;
  std::uint32_t state = 7;
  for (int i = 0; i < 300 * 200; ++i) {
    state = state * 1103515245 + 12345;
    // Gives four colours, 0x8410 to 0x9CD3. The draw uses bits 16 and 17 of the state because the
    // lowest bits of such a generator repeat after a few steps.
    noisy.push_back(static_cast<std::uint16_t>(0x8410 + 0x0841 * ((state >> 16) % 4)));
  }
  WriteFile(dir_.File("noisy.ras"), test::MakeRas(300, 1, 200, noisy));
  const Bytes noisy_png = Convert(dir_.File("noisy.ras"), dir_.File("noisy.png"));
  // Four equally likely colours need about 2 bits a pixel, or 15,000 bytes for 60,000 pixels; the
  // limit of 30,000 leaves room for deflate's own cost.
  EXPECT_LT(noisy_png.size(), 300 * 200 * 2 / 4);
}

TEST_F(PngFormatTest, AnInterruptedOverwriteInPlaceIsMarkedAndConvertedAgain) {
  const std::string out = dir_.File("out.png");
  const std::string link = dir_.File("link.png");
  WriteFile(out, Bytes(3000, 'e'));
  std::filesystem::create_hard_link(out, link);  // written in place
  // The process dies once every row is written, before the file is complete.
  const std::string result = test::ErrorInChild([&] {
    SetPauseHook([](std::string_view moment) {
      if (moment == "rows-written") {
        // Ends the process without destructors or exit handlers, so nothing gets the chance to
        // finish or tidy the file.
        _exit(0);
      }
    });
    ConvertRasFile(Request(ras_, out, png_));
  });
  ASSERT_EQ(result, "");  // it ended there, without a word
  const Bytes left = ReadFile(link);
  // Keeps the comparison below within bounds, as it reads expected_.size() bytes from left.
  ASSERT_GE(left.size(), expected_.size());
  EXPECT_EQ(Bytes(left.begin(), left.begin() + 8), kMark) << "no signature until complete";
  EXPECT_TRUE(std::equal(expected_.begin() + 8, expected_.end(), left.begin() + 8))
      << "all else in";

  ConvertRequest keep = Request(ras_, out, png_);
  // This would normally leave an existing file alone; the mark is what allows it to be replaced
  // here.
  keep.output_policy.keep_existing = true;
  const ConvertOutcome outcome = ConvertRasFile(keep);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kWritten);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"warning: replacing an incomplete output"});
  EXPECT_EQ(ReadFile(out), expected_);
  EXPECT_EQ(ReadFile(link), expected_) << "still in place";
}

// A new output in a folder the caller holds open is written without a
// look at its name first; found taken, it is written again, and the rows,
// read front to back, must come from the first again.
TEST_F(PngFormatTest, AnOutputWhoseNameTurnsOutTakenIsWrittenAgainWhole) {
  // One picture read whole up front, one read as it goes.
  const test::RandomRas big(300, 200, 5);
  WriteFile(dir_.File("big.ras"), big.file);
  const Bytes big_expected = Convert(dir_.File("big.ras"), dir_.File("big-fresh.png"));
  const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  for (const auto& [input, expected] :
       {std::pair(ras_, expected_), std::pair(dir_.File("big.ras"), big_expected)}) {
    // Put back for each input, since the round before left a whole picture under this name.
    WriteFile(dir_.File("taken.png"), {'o', 'l', 'd'});
    ConvertRequest request = Request(input, "", png_);
    request.output = [folder] {
      return FileAt{.folder = folder, .name = "taken.png", .shown = "taken.png"};
    };
    const ConvertOutcome outcome = ConvertRasFile(request);
    EXPECT_EQ(outcome.result, ConvertOutcome::Result::kWritten);
    EXPECT_EQ(outcome.warnings, std::vector<std::string>{}) << input;
    EXPECT_EQ(ReadFile(dir_.File("taken.png")), expected) << input;
  }
  close(folder);
}

TEST_F(PngFormatTest, NoClobberKeepsAWholePngOfThisPictureSilently) {
  const std::string out = dir_.File("out.png");
  ConvertRequest keep = Request(ras_, out, png_);
  keep.output_policy.keep_existing = true;
  WriteFile(out, expected_);
  ConvertOutcome outcome = ConvertRasFile(keep);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kKept);
  EXPECT_TRUE(outcome.warnings.empty());

  // One column wider than the fixture's picture, so its PNG is whole but of the wrong size.
  const test::RandomRas other(31, 20, 9);
  WriteFile(dir_.File("other.ras"), other.file);
  const Bytes other_size = Convert(dir_.File("other.ras"), dir_.File("other.png"));
  Bytes cut_end = expected_;
  cut_end.pop_back();
  Bytes signature_only = expected_;
  signature_only.resize(8);
  const std::string bmp = dir_.File("as.bmp");
  ConvertRasFile(Request(ras_, bmp, Bmp()));
  // None of these carries the mark, so each counts as somebody's file and is kept with a warning,
  // even the PNG that lacks just its last byte and the whole BMP of the same picture.
  for (const Bytes& kept : {Bytes(500, 'u'), cut_end, signature_only, other_size, ReadFile(bmp)}) {
    WriteFile(out, kept);
    outcome = ConvertRasFile(keep);
    EXPECT_EQ(outcome.result, ConvertOutcome::Result::kKept);
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{"warning: keeping " + out +
                                       ", which is not a whole picture of this input's size"});
    EXPECT_EQ(ReadFile(out), kept);
  }
}

TEST_F(PngFormatTest, AnOverwriteInPlaceFindsAFullDiskBeforeAnOldByteChanges) {
  const std::string out = dir_.File("out.png");
  const Bytes old(100, 'o');
  WriteFile(out, old);
  std::filesystem::create_hard_link(out, dir_.File("link.png"));  // written in place
  // Room for the picture's file, not for the most it could take.
  const std::size_t limit = expected_.size() + 16;
  ASSERT_LT(limit, PngLengthBound(30, 20));
  EXPECT_NE(test::ErrorUnderFileSizeLimit(limit, [&] { ConvertRasFile(Request(ras_, out, png_)); }),
            "no error");
  EXPECT_EQ(ReadFile(out), old);
}

// A new PNG is opened at the most its picture could take, which a smooth
// picture never nears: only the file itself has to fit under the limit.
TEST_F(PngFormatTest, ANewPngNeedsRoomForItselfNotForTheMostItCouldTake) {
  const std::uint16_t width = 1000;
  const std::string flat = dir_.File("flat.ras");
  // The rows number 20 * 40 = 800, all of one colour, so the file compresses to a small part of
  // its bound.
  WriteFile(flat, test::MakeRas(width, 20, 40, std::vector<std::uint16_t>(width * 800, 0x7BEF)));
  const Bytes expected = Convert(flat, dir_.File("flat-fresh.png"));
  const std::size_t limit = 256 << 10;
  ASSERT_LT(expected.size(), limit);
  // The bound is over 2 MiB, more than eight times the limit of 256 KiB, so a run that needed the
  // whole bound could not succeed.
  ASSERT_GT(PngLengthBound(width, 800), std::uint64_t{1} << 21);
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(
                limit, [&] { ConvertRasFile(Request(flat, dir_.File("new.png"), png_)); }),
            "no error");
  EXPECT_EQ(ReadFile(dir_.File("new.png")), expected);
  // A picture that does not fit still fails, and leaves nothing.
  const test::RandomRas noisy(width, 800, 3);
  WriteFile(dir_.File("noisy.ras"), noisy.file);
  EXPECT_NE(
      test::ErrorUnderFileSizeLimit(
          limit,
          [&] { ConvertRasFile(Request(dir_.File("noisy.ras"), dir_.File("noisy.png"), png_)); }),
      "no error");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("noisy.png")));
}

TEST_F(PngFormatTest, TemporariesAreToldFromUsersPngsByTheirHead) {
  const std::uint64_t bound = PngLengthBound(30, 20);
  Bytes marked = expected_;
  std::copy(kMark.begin(), kMark.end(), marked.begin());
  Bytes rgba = expected_;
  // Skips the signature (8), the length and type of the first chunk (8), then width, height and
  // bit depth (9), which lands on byte 25.
  rgba[8 + 8 + 9] = 6;  // colour type 6: another program's
  Bytes no_sbit = expected_;
  // A single other byte within the head is enough for the file not to be taken as ours.
  no_sbit[kPngHeadSize - 6] = 8;
  const struct {
    const Bytes& head;
    std::uint64_t size;
    bool ours;
  } cases[] = {
      {expected_, expected_.size(), true},
      {expected_, bound, true},  // sized for the most it may take
      {marked, expected_.size(), true},
      {expected_, bound + 1, false},
      {rgba, expected_.size(), false},
      {no_sbit, expected_.size(), false},
  };
  for (const auto& c : cases) {
    // Hands over at most the first 128 bytes, while the file's full size goes in separately; the
    // size may equal the bound but not pass it.
    const std::span<const std::uint8_t> head(c.head.data(),
                                             std::min<std::size_t>(c.head.size(), 128));
    EXPECT_EQ(MayBePngBeingWritten(head, c.size), c.ours) << c.size;
    EXPECT_EQ(png_.MayBeBeingWritten(head, c.size), c.ours) << c.size;
  }
  // One byte short of a full head cannot be judged and is refused.
  EXPECT_FALSE(MayBePngBeingWritten(std::span(expected_.data(), kPngHeadSize - 1), 100));
}

}  // namespace
}  // namespace tolvane
