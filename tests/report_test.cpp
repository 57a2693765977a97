// The --report file: its lines, where failures are said to lie, and how the
// file is written.
#include "cli/report.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"
#include "cli/failure_cause.h"
#include "file_bytes.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using Outcome = ReportLine::Outcome;

// Each case compares the whole line, so the order of the keys and the absence of a key are checked
// as well. Every ReportLine carries a FailureCause, but "cause" appears only when the outcome is
// failed. A missing output is written as null, and a base64 key stands only beside a name with
// invalid bytes, never beside the message.
TEST(ReportTest, EachLineIsOneJsonObjectWithTheNamesAsTheyAreOrTheirBytes) {
  struct Case {
    ReportLine line;
    const char* text;
  };
  // The raw literals hold their backslashes exactly as the file does. For the bytes, "\xFF" is one
  // byte and gives "/w==" with two signs of padding, "x\xFE.bmp" is six and gives the unpadded
  // "eP4uYm1w", and the last name is seven, hence seven U+FFFD and twelve base64 characters.
  const Case cases[] = {
      {{"a.ras", "a.bmp", Outcome::kConverted, "", FailureCause::kInput},
       R"({"input":"a.ras","output":"a.bmp","outcome":"converted","message":""})"},
      {{"out/a.ras", "out/a.bmp", Outcome::kKept, "", FailureCause::kInput},
       R"({"input":"out/a.ras","output":"out/a.bmp","outcome":"kept","message":""})"},
      {{"s/\xC3\xA5r \xE2\x82\xAC.ras", "d/\xC3\xA5r \xE2\x82\xAC.bmp", Outcome::kFailed,
        "the file is empty", FailureCause::kInput},
       "{\"input\":\"s/\xC3\xA5r \xE2\x82\xAC.ras\",\"output\":\"d/\xC3\xA5r "
       "\xE2\x82\xAC.bmp\",\"outcome\":\"failed\",\"message\":\"the file is "
       "empty\",\"cause\":\"input\"}"},
      // Quotes, backslashes and control characters are escaped; a name stays valid.
      {{"q\"b\\n\nt\t\x01\x7F.ras", std::nullopt, Outcome::kFailed, "is a folder",
        FailureCause::kInput},
       R"({"input":"q\"b\\n\nt\t\u0001\u007f.ras","output":null,"outcome":"failed","message":"is a folder","cause":"input"})"},
      // Invalid bytes: U+FFFD for each, and the bytes in base64 (one, two
      // and three bytes left over at the end).
      {{"\xFF", "x\xFE.bmp", Outcome::kFailed, "Stream write error on x\xFE.bmp: No space",
        FailureCause::kSystem},
       "{\"input\":\"\xEF\xBF\xBD\",\"input_base64\":\"/w==\",\"output\":\"x\xEF\xBF\xBD.bmp\","
       "\"output_base64\":\"eP4uYm1w\",\"outcome\":\"failed\",\"message\":\"Stream write error "
       "on x\xEF\xBF\xBD.bmp: No space\",\"cause\":\"system\"}"},
      // An overlong form, a surrogate and a cut sequence are no UTF-8.
      {{"\xC0\xAF\xED\xA0\x80\xE2\x82", "ok", Outcome::kConverted, "", FailureCause::kInput},
       "{\"input\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF"
       "\xBF\xBD\",\"input_base64\":\"wK/toIDigg==\",\"output\":\"ok\",\"outcome\":\"converted\","
       "\"message\":\"\"}"},
  };
  for (const Case& c : cases) {
    // The returned text ends with its own newline, so lines can simply be joined, as the test of
    // the written file does.
    EXPECT_EQ(ReportLineText(c.line), std::string(c.text) + "\n") << c.text;
  }
}

TEST(ReportTest, AFailureLiesInTheInputOrInTheSystem) {
  struct Case {
    Error error;
    FailureCause cause;
  };
  // Neither the kind nor the errno decides alone: kCannotOpen is the input's fault with ENOENT but
  // the system's with EACCES, and an errno of 0 occurs on both sides. An error made from text
  // alone counts as input, except kOutOfResourcesMessage.
  const Case cases[] = {
      {Error("the file is empty"), FailureCause::kInput},
      {Error("the picture is empty (0 \xC3\x97 3); nothing written"), FailureCause::kInput},
      {Error("the file ends inside its header, after 2 of 14 bytes"), FailureCause::kInput},
      {Error("t.bmp is also the output of t.ras"), FailureCause::kInput},
      {Error("the output would replace the input"), FailureCause::kInput},
      {Error(ErrorKind::kOutputOfAnother, "t.bmp", 0), FailureCause::kInput},
      {Error(ErrorKind::kCannotOpen, "gone.ras", ENOENT), FailureCause::kInput},
      {Error(ErrorKind::kCannotOpen, "a.ras", EACCES), FailureCause::kSystem},
      {Error(ErrorKind::kCannotCreate, "a.bmp", EROFS), FailureCause::kSystem},
      {Error(ErrorKind::kWriteFailed, "a.bmp", ENOSPC), FailureCause::kSystem},
      {Error(ErrorKind::kWriteFailed, "a.bmp", EFBIG), FailureCause::kSystem},
      {Error(ErrorKind::kReadFailed, "a.ras", EIO), FailureCause::kSystem},
      {Error(ErrorKind::kCannotOpen, "a.ras", EMFILE), FailureCause::kSystem},
      {Error(ErrorKind::kOutOfResources, "", ENOMEM), FailureCause::kSystem},
      {Error(ErrorKind::kFileChanged, "a.ras", 0), FailureCause::kSystem},
      {Error(kOutOfResourcesMessage), FailureCause::kSystem},
      {Error(ErrorKind::kCannotOpenFolder, "s/a", EACCES), FailureCause::kSystem},
      {Error(ErrorKind::kCannotReadFolder, "s/a", EIO), FailureCause::kSystem},
      {Error(ErrorKind::kCannotCreateFolder, "out/a", ENOSPC), FailureCause::kSystem},
      {Error(ErrorKind::kCannotCreateFolder, "out/a", ENOTDIR), FailureCause::kInput},
      {Error(ErrorKind::kCannotOpenFolder, "s/a", std::string("a symbolic link of another user")),
       FailureCause::kInput},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CauseOf(c.error), c.cause) << c.error.Detailed();
  }
}

// The sizes of the files this process holds open below `folder`.
std::vector<off_t> OpenFileSizesIn(const std::string& folder) {
  std::vector<off_t> sizes;
  // Linux lists one link here for each open descriptor, so a file that has no name in the folder
  // is found too.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // With the error code, a descriptor that has closed meanwhile is skipped instead of throwing.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    struct stat info {};
    // The added slash keeps /tmp/ab from matching /tmp/a. stat goes through the descriptor's link,
    // not the target text, which may name nothing on the disk.
    if (!error && target.starts_with(folder + "/") && stat(entry.path().c_str(), &info) == 0 &&
        S_ISREG(info.st_mode)) {
      sizes.push_back(info.st_size);
    }
  }
  return sizes;
}

TEST(ReportTest, WrittenAsTheRunGoesAndNamedOnlyAtTheEnd) {
  test::TempDir dir;
  const std::string path = dir.File("report.jsonl");
  // Old content under the name shows later whether the report has replaced it yet.
  test::WriteFile(path, {'o', 'l', 'd', '\n'});
  std::string expected;
  {
    RunReport report(path);
    const ReportLine line{"scans/some rather long name.ras", "out/some rather long name.bmp",
                          Outcome::kConverted, "", FailureCause::kInput};
    // Each line is 120 bytes, so 5000 of them make 600,000, far more than the 64 KiB allowed to be
    // pending below.
    for (int i = 0; i < 5000; ++i) {
      report.Add(line);
      expected += ReportLineText(line);
    }
    // Most of it is on the disk already, in the new file; the name still
    // holds the old one.
    const std::vector<off_t> sizes = OpenFileSizesIn(dir.path());
    // Fatal on a mismatch, because the next check reads sizes[0].
    ASSERT_EQ(sizes.size(), 1u);
    // At least 600,000 - 65,536 = 534,464 bytes must have reached the file before Finish.
    EXPECT_GE(static_cast<std::size_t>(sizes[0]), expected.size() - (64u << 10));
    EXPECT_EQ(test::ReadFile(path), (test::Bytes{'o', 'l', 'd', '\n'}));
    report.Finish();
  }
  const test::Bytes bytes = test::ReadFile(path);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
  // The new file must leave no second name beside the report.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"report.jsonl"});

  // Without Finish (a run that ends early), the old file stays and nothing else.
  {
    // The old file is now the report finished above, so its 600,000 bytes must survive this one's
    // destruction.
    RunReport report(path);
    report.Add({"a.ras", "a.bmp", Outcome::kConverted, "", FailureCause::kInput});
  }
  const test::Bytes after = test::ReadFile(path);
  EXPECT_EQ(std::string(after.begin(), after.end()), expected);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"report.jsonl"});
}

}  // namespace
}  // namespace tolvane
