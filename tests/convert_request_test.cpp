// One conversion as a batch job runs it: files at folder descriptors, the
// kinds of failures, short inputs, existing outputs kept or replaced, and
// the files a run made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "bitmap/bmp_writer.h"
#include "child_process.h"
#include "convert/ras_to_bmp.h"
#include "error_of.h"
#include "fifo_threads.h"
#include "file_bytes.h"
#include "io/output_file.h"
#include "io/run_files.h"
#include "io/test_hooks.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

// A pause hook for one test, taken away again when it ends.
class PauseHook {
 public:
  explicit PauseHook(std::function<void(std::string_view)> hook) { SetPauseHook(std::move(hook)); }
  ~PauseHook() { SetPauseHook(nullptr); }
};

class ConvertRequestTest : public ::testing::Test {
 protected:
  ConvertRequestTest() {
    WriteFile(ras_, picture_.file);
    expected_ = test::SavedBmpOf(ras_);
  }

  ConvertRequest Request(const std::string& input, const std::string& output,
                         RunFiles* run_files = nullptr) const {
    ConvertRequest request;
    request.run_files = run_files;
    request.input = {.folder = AT_FDCWD, .name = input, .shown = input};
    request.output = [output] {
      return FileAt{.folder = AT_FDCWD, .name = output, .shown = output};
    };
    return request;
  }

  // The kind, the file and the reason of the Error that `call` raises.
  static std::optional<Error> ErrorFrom(const std::function<void()>& call) {
    try {
      call();
    } catch (const Error& error) {
      return error;
    }
    return std::nullopt;
  }

  test::TempDir dir_;
  std::string ras_ = dir_.File("in.ras");
  test::RandomRas picture_{30, 20, 9};
  Bytes expected_;
};

TEST_F(ConvertRequestTest, FilesAreReachedThroughTheirFoldersDescriptors) {
  std::filesystem::create_directories(dir_.File("in"));
  std::filesystem::create_directories(dir_.File("out"));
  WriteFile(dir_.File("in/a.ras"), picture_.file);
  const int in = open(dir_.File("in").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  const int out = open(dir_.File("out").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // Both folders move away after they were opened: the files follow them.
  std::filesystem::rename(dir_.File("in"), dir_.File("in-moved"));
  std::filesystem::rename(dir_.File("out"), dir_.File("out-moved"));
  std::filesystem::create_directories(dir_.File("out"));
  ConvertRequest request;
  request.input = {.folder = in, .name = "a.ras", .shown = "in/a.ras"};
  request.output = [&] { return FileAt{.folder = out, .name = "a.bmp", .shown = "out/a.bmp"}; };
  const ConvertOutcome outcome = ConvertRasFile(request);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kWritten);
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_EQ(ReadFile(dir_.File("out-moved/a.bmp")), expected_);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out/a.bmp")));

  // An input that is another file than the plan saw is refused.
  struct stat other {};
  ASSERT_EQ(stat(ras_.c_str(), &other), 0);
  request.expected_input = FileIdentity::Of(other);
  const auto changed = ErrorFrom([&] { ConvertRasFile(request); });
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->Kind(), ErrorKind::kFileChanged);
  EXPECT_STREQ(changed->what(), "the file changed during the run");
  close(in);
  close(out);
}

// A plain name in the caller's folder is taken as new without a look; a
// name found taken is then looked at, and what is there decides as it
// would have with a look first: the caller's check sees it before anything
// changes, and nothing is left behind.
TEST_F(ConvertRequestTest, AnOutputNameInItsFolderIsLookedAtOnlyWhereItIsTaken) {
  const std::string folder = dir_.File("out");
  const std::string target = folder + "/x.bmp";
  const Bytes old(40, 'o');
  struct Case {
    std::string name;
    std::function<void()> make;    // what is at the name before the run
    std::string expected_error;    // "" for a written output
    bool checked;                  // the caller's check sees a file
    std::function<void()> verify;  // what is there afterwards
  };
  std::optional<test::FifoReader> reader;
  const std::vector<Case> cases = {
      {"new", [] {}, "", false, [&] { EXPECT_EQ(ReadFile(target), expected_); }},
      {"a file of another run",
       [&] {
         WriteFile(target, old);
         chmod(target.c_str(), 0640);
       },
       "", true,
       [&] {
         EXPECT_EQ(ReadFile(target), expected_);
         struct stat info {};
         ASSERT_EQ(stat(target.c_str(), &info), 0);
         EXPECT_EQ(info.st_mode & 07777, 0640u) << "its permission bits kept";
       }},
      {"a file with a second link, written in place",
       [&] {
         WriteFile(target, old);
         std::filesystem::create_hard_link(target, dir_.File("second"));
       },
       "", true, [&] { EXPECT_EQ(ReadFile(dir_.File("second")), expected_); }},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
         reader.emplace(target);
       },
       "", true, [&] { EXPECT_EQ(reader->Take(), expected_); }},
      {"a FIFO without a reader", [&] { ASSERT_EQ(mkfifo(target.c_str(), 0600), 0); },
       "Cannot create file out/x.bmp", false, [] {}},
      {"a folder", [&] { std::filesystem::create_directory(target); },
       "Cannot create file out/x.bmp", false, [] {}},
      {"a link that leads nowhere", [&] { std::filesystem::create_symlink("nowhere", target); },
       "Cannot create file out/x.bmp", false, [] {}},
      {"a link to the input", [&] { std::filesystem::create_symlink(ras_, target); },
       "the output would replace the input", true,
       [&] { EXPECT_EQ(ReadFile(ras_), picture_.file); }},
      {"a file the caller refuses", [&] { WriteFile(target, Bytes(7, 'r')); }, "refused", true,
       [&] { EXPECT_EQ(ReadFile(target), Bytes(7, 'r')); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(folder);
    std::filesystem::remove(dir_.File("second"));
    std::filesystem::create_directory(folder);
    c.make();
    const auto before =
        std::filesystem::directory_iterator(folder) == std::filesystem::directory_iterator() ? 0
                                                                                             : 1;
    // As ras2bmp opens the folders of its outputs.
    const int out = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(out, 0);
    RunFiles run;
    ConvertRequest request;
    request.input = {AT_FDCWD, ras_, "in.ras"};
    request.output = [&] { return FileAt{out, "x.bmp", "out/x.bmp"}; };
    request.run_files = &run;
    std::optional<struct stat> seen;
    request.check_existing_output = [&](const ExistingOutput& existing) {
      seen = existing.file;
      if (c.name == "a file the caller refuses") {
        throw Error("refused");
      }
    };
    EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(request); }), c.expected_error) << c.name;
    EXPECT_EQ(seen.has_value(), c.checked) << c.name;
    struct stat found {};
    if (seen && stat(target.c_str(), &found) == 0 && !c.expected_error.empty()) {
      EXPECT_EQ(FileIdentity::Of(*seen), FileIdentity::Of(found)) << c.name;
    }
    c.verify();
    EXPECT_EQ(test::NamesIn(folder).size(),
              c.expected_error.empty() ? 1u : static_cast<std::size_t>(before))
        << c.name << ": nothing left behind";
    close(out);
    reader.reset();
  }
}

TEST_F(ConvertRequestTest, FailuresCarryTheirKindTheFileAndTheReason) {
  const std::string missing = dir_.File("no/such/folder/out.bmp");
  const auto create = ErrorFrom([&] { ConvertRasFile(Request(ras_, missing)); });
  ASSERT_TRUE(create);
  EXPECT_EQ(create->Kind(), ErrorKind::kCannotCreate);
  EXPECT_EQ(create->what(), "Cannot create file " + missing);  // the window's text
  EXPECT_EQ(create->Path(), missing);
  EXPECT_EQ(create->ErrorNumber(), ENOENT);
  EXPECT_EQ(create->Detailed(), "Cannot create file " + missing + ": No such file or directory");

  const std::string absent = dir_.File("absent.ras");
  const auto open = ErrorFrom([&] { ConvertRasFile(Request(absent, dir_.File("x.bmp"))); });
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Kind(), ErrorKind::kCannotOpen);
  EXPECT_EQ(open->Detailed(), "Cannot open file " + absent + ": No such file or directory");

  // A full disk, as the file-size limit makes it look: the stream message
  // stays the window's, and the detail names the file.
  const std::string out = dir_.File("big.bmp");
  WriteFile(out, Bytes(10, 'e'));
  std::filesystem::create_hard_link(out, dir_.File("second.bmp"));  // in place
  const std::string detail = test::ErrorUnderFileSizeLimit(512, [&] {
    try {
      ConvertRasFile(Request(ras_, out));
    } catch (const Error& error) {
      if (error.Kind() != ErrorKind::kWriteFailed ||
          std::string(error.what()) != "Stream write error") {
        throw Error("wrong kind or text: " + std::string(error.what()));
      }
      throw Error(error.Detailed());
    }
  });
  EXPECT_EQ(detail, "Stream write error on " + out + ": File too large");
  EXPECT_EQ(ReadFile(out), Bytes(10, 'e'));
}

TEST_F(ConvertRequestTest, ShortInputsConvertWithAWarningOrFailWhenStrict) {
  const std::uint64_t needed = 2 * 30 * 20;
  test::RandomRas cut{30, 20, 9};
  cut.CutAfter(1000);
  struct Case {
    std::string what;
    Bytes file;
    std::string warning;  // none: it fails also without strict
    std::string failure;  // with strict
  };
  std::vector<Case> cases = {
      {"pixels cut short", cut.file,
       "warning: the file ends after 1000 of " + std::to_string(needed) +
           " pixel bytes; the rest is black",
       "the file ends after 1000 of " + std::to_string(needed) + " pixel bytes"},
  };
  // Cut at every byte of the header: from the 8th on (the low byte of the
  // second factor), the bytes it has make a picture, which is written black;
  // before, the bytes it lacks (read as 0) leave it empty.
  const Bytes whole = test::MakeRas(30, 4, 5, {});
  for (std::size_t length = 1; length < 14; ++length) {
    const std::string text =
        "the file ends inside its header, after " + std::to_string(length) + " of 14 bytes";
    cases.push_back({"header cut after " + std::to_string(length),
                     Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)),
                     length >= 8 ? "warning: " + text + "; the picture is black" : "", text});
  }
  const Bytes huge = test::MakeRas(0xFFFF, 0xFFFF, 0xFFFF, {});
  cases.push_back({"header cut short, its sizes too large", Bytes(huge.begin(), huge.begin() + 12),
                   "", "the file ends inside its header, after 12 of 14 bytes"});
  const std::string out = dir_.File("out.bmp");
  const Bytes earlier(100, 'e');
  for (const auto& c : cases) {
    WriteFile(ras_, c.file);
    const Bytes expected = c.warning.empty() ? Bytes{} : test::SavedBmpOf(ras_);
    // A regular file and the same bytes through a FIFO.
    for (const bool fifo : {false, true}) {
      const std::string what = std::string(c.what) + (fifo ? ", FIFO" : ", file");
      const std::string input = fifo ? dir_.File("in.fifo") : ras_;
      std::filesystem::remove(input == ras_ ? dir_.File("in.fifo") : input);
      if (fifo) {
        ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
      }
      std::optional<test::FifoWriter> writer;
      if (fifo) {
        writer.emplace(input, c.file);
      }
      std::filesystem::remove(out);
      if (c.warning.empty()) {
        EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(Request(input, out)); }), c.failure) << what;
        EXPECT_FALSE(std::filesystem::exists(out)) << what;
      } else {
        const ConvertOutcome outcome = ConvertRasFile(Request(input, out));
        EXPECT_EQ(outcome.warnings, std::vector<std::string>{c.warning}) << what;
        EXPECT_EQ(ReadFile(out), expected) << what;
      }
      writer.reset();

      WriteFile(out, earlier);
      if (fifo) {
        writer.emplace(input, c.file);
      }
      ConvertRequest strict = Request(input, out);
      strict.strict = true;
      EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(strict); }), c.failure) << what;
      EXPECT_EQ(ReadFile(out), earlier) << what << ": the rename way replaces nothing";
      EXPECT_EQ(dir_.Names().size(), fifo ? 3u : 2u) << what << ": nothing left behind";
      writer.reset();
    }
  }
  // A whole file gives no warning.
  WriteFile(ras_, picture_.file);
  EXPECT_TRUE(ConvertRasFile(Request(ras_, out)).warnings.empty());
}

TEST_F(ConvertRequestTest, AnInputThatShrinksWhileItIsConvertedIsReportedOrFailsWhenStrict) {
  // Large enough to be read in batches, from the bottom up; the input is
  // cut to 1000 pixel bytes once its header is read (whole, or already
  // short at its opening), before any row.
  const test::RandomRas whole{256, 256, 4};
  const std::uint64_t needed = 2 * 256 * 256;
  test::RandomRas opened_short = whole;
  opened_short.CutAfter(100000);
  test::RandomRas cut = whole;
  cut.CutAfter(1000);
  const std::string figures =
      "the file ends after 1000 of " + std::to_string(needed) + " pixel bytes";
  const std::string out = dir_.File("out.bmp");
  const Bytes earlier(100, 'e');
  for (const Bytes& at_opening : {whole.file, opened_short.file}) {
    const auto request = [&](bool strict) {
      WriteFile(ras_, at_opening);
      ConvertRequest shrinking = Request(ras_, out);
      shrinking.output = [&] {
        EXPECT_EQ(truncate(ras_.c_str(), static_cast<off_t>(cut.file.size())), 0);
        return FileAt{.folder = AT_FDCWD, .name = out, .shown = "out.bmp"};
      };
      shrinking.strict = strict;
      return shrinking;
    };
    std::filesystem::remove(out);
    const ConvertOutcome outcome = ConvertRasFile(request(false));
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{"warning: " + figures + "; the rest is black"});
    WriteFile(dir_.File("cut.ras"), cut.file);
    EXPECT_EQ(ReadFile(out), test::SavedBmpOf(dir_.File("cut.ras")));

    WriteFile(out, earlier);
    if (at_opening == whole.file) {
      EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(request(true)); }), figures);
      EXPECT_EQ(ReadFile(out), earlier) << "the rename way replaces nothing";
      // A second link: written in place, which says what it left.
      ASSERT_EQ(link(out.c_str(), dir_.File("link.bmp").c_str()), 0);
      EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(request(true)); }),
                figures + "; what was written to out.bmp is incomplete");
      std::filesystem::remove(dir_.File("link.bmp"));
    } else {
      EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(request(true)); }),
                "the file ends after 100000 of " + std::to_string(needed) + " pixel bytes");
      EXPECT_EQ(ReadFile(out), earlier);
    }
  }
}

TEST_F(ConvertRequestTest, KeepingExistingOutputsKeepsAllButAnUnfinishedOverwrite) {
  const std::string out = dir_.File("out.bmp");
  ConvertRequest keep = Request(ras_, out);
  keep.output_policy.keep_existing = true;

  // A new output is written.
  ConvertOutcome outcome = ConvertRasFile(keep);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kWritten);
  EXPECT_EQ(ReadFile(out), expected_);
  // A whole one is kept in silence.
  outcome = ConvertRasFile(keep);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kKept);
  EXPECT_TRUE(outcome.warnings.empty());
  // Anything else is kept, with a warning.
  const Bytes another_bmp = [&] {
    Bitmap565 small;
    small.SetSize(3, 2);
    SaveBmpFile(small, dir_.File("small.bmp"));
    return ReadFile(dir_.File("small.bmp"));
  }();
  for (const Bytes& other :
       {Bytes(100, 'x'), Bytes(expected_.begin(), expected_.end() - 1), another_bmp}) {
    WriteFile(out, other);
    outcome = ConvertRasFile(keep);
    EXPECT_EQ(outcome.result, ConvertOutcome::Result::kKept);
    EXPECT_EQ(outcome.warnings,
              std::vector<std::string>{"warning: keeping " + out +
                                       ", which is not a whole picture of this input's size"});
    EXPECT_EQ(ReadFile(out), other);
  }
}

TEST_F(ConvertRequestTest, AnInterruptedOverwriteInPlaceIsMarkedAndConvertedAgain) {
  const std::string out = dir_.File("out.bmp");
  const std::string link = dir_.File("link.bmp");
  WriteFile(out, Bytes(expected_.size(), 'e'));
  std::filesystem::create_hard_link(out, link);  // written in place
  // The process dies once every row is written, before the file is complete.
  const std::string result = test::ErrorInChild([&] {
    SetPauseHook([](std::string_view moment) {
      if (moment == "rows-written") {
        _exit(0);
      }
    });
    ConvertRasFile(Request(ras_, out));
  });
  ASSERT_EQ(result, "");  // it ended there, without a word
  const Bytes left = ReadFile(link);
  ASSERT_EQ(left.size(), expected_.size());
  EXPECT_NE(left, expected_);
  EXPECT_EQ(left[0], 0) << "no signature until complete";
  EXPECT_EQ(left[1], 0);
  EXPECT_TRUE(std::equal(left.begin() + 66, left.end(), expected_.begin() + 66)) << "rows in";
  EXPECT_EQ(Bytes(left.begin() + 6, left.begin() + 10), (Bytes{'T', 'o', 'l', 'v'}));

  ConvertRequest keep = Request(ras_, out);
  keep.output_policy.keep_existing = true;
  const ConvertOutcome outcome = ConvertRasFile(keep);
  EXPECT_EQ(outcome.result, ConvertOutcome::Result::kWritten);
  EXPECT_EQ(outcome.warnings, std::vector<std::string>{"warning: replacing an incomplete output"});
  EXPECT_EQ(ReadFile(out), expected_);
  EXPECT_EQ(ReadFile(link), expected_) << "still in place";
}

TEST_F(ConvertRequestTest, ANameTakenWhileTheFileWasMadeIsReplacedOrKept) {
  // Two writers make one new name at once: the second names its file
  // first, while the first waits just before naming its own.
  const std::string out = dir_.File("out.bmp");
  const Bytes other(500, 'o');
  for (const bool keep : {false, true}) {
    std::filesystem::remove(out);
    bool held = false;
    const PauseHook hook([&](std::string_view moment) {
      if (moment == "before-name" && !held) {
        held = true;
        WriteFile(out, other);  // the other run's file
      }
    });
    ConvertRequest request = Request(ras_, out);
    request.output_policy.keep_existing = keep;
    ConvertOutcome outcome;
    EXPECT_EQ(test::ErrorOf([&] { outcome = ConvertRasFile(request); }), "") << keep;
    EXPECT_TRUE(held);
    EXPECT_EQ(outcome.result,
              keep ? ConvertOutcome::Result::kKept : ConvertOutcome::Result::kWritten);
    EXPECT_EQ(ReadFile(out), keep ? other : expected_) << keep;
    EXPECT_EQ(dir_.Names().size(), 2u) << "nothing left behind";
    // The window's save does the same as a run without keep_existing.
    if (!keep) {
      held = false;
      std::filesystem::remove(out);
      Bitmap565 bitmap;
      bitmap.SetSize(3, 2);
      SaveBmpFile(bitmap, out);
      EXPECT_TRUE(held);
      EXPECT_EQ(ReadFile(out).size(), 66u + 2 * 8);
    }
  }
}

TEST_F(ConvertRequestTest, AnOutputReplacedJustAfterItsLookIsLookedAtAgain) {
  // The output has a second link, so it would be written in place; another
  // run renames its file over the name just after the look. The other
  // run's file is then replaced by rename, and the second link's file is
  // left as it was.
  const std::string out = dir_.File("out.bmp");
  const std::string link = dir_.File("link.bmp");
  const Bytes earlier(expected_.size(), 'e');
  const Bytes other(500, 'o');
  const std::string others = dir_.File("other.bmp");
  for (const bool save : {false, true}) {
    std::filesystem::remove(out);
    std::filesystem::remove(link);
    WriteFile(out, earlier);
    std::filesystem::create_hard_link(out, link);
    bool held = false;
    const PauseHook hook([&](std::string_view moment) {
      if (moment == "output-looked-at" && !held) {
        held = true;
        WriteFile(others, other);
        std::filesystem::rename(others, out);  // the other run's file
      }
    });
    Bitmap565 bitmap;
    bitmap.SetSize(3, 2);
    EXPECT_EQ(test::ErrorOf([&] {
                if (save) {
                  SaveBmpFile(bitmap, out);
                } else {
                  ConvertRasFile(Request(ras_, out));
                }
              }),
              "")
        << save;
    EXPECT_TRUE(held);
    EXPECT_EQ(ReadFile(out).size(), save ? 66u + 2 * 8 : expected_.size()) << save;
    if (!save) {
      EXPECT_EQ(ReadFile(out), expected_);
    }
    struct stat info {};
    ASSERT_EQ(stat(out.c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 1u) << "a file of its own: " << save;
    EXPECT_EQ(ReadFile(link), earlier) << save;
    EXPECT_EQ(dir_.Names().size(), 3u) << "nothing left behind";
  }
}

TEST_F(ConvertRequestTest, AFileThisRunMadeIsNeverReplacedByAnotherOfItsJobs) {
  RunFiles run;
  const std::string out = dir_.File("out.bmp");
  ConvertRequest first = Request(ras_, out, &run);
  ConvertRasFile(first);
  ASSERT_EQ(ReadFile(out), expected_);

  // Another input whose output is the same file under another name (as on
  // a disk that ignores case, here a hard link).
  const std::string alias = dir_.File("alias.bmp");
  std::filesystem::create_hard_link(out, alias);
  const std::string other_ras = dir_.File("other.ras");
  WriteFile(other_ras, test::RandomRas(30, 20, 4).file);
  ConvertRequest second = Request(other_ras, alias, &run);
  const auto refused = ErrorFrom([&] { ConvertRasFile(second); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->Kind(), ErrorKind::kOutputOfAnother);
  EXPECT_EQ(refused->what(), alias + " is also the output of another input");
  EXPECT_EQ(ReadFile(out), expected_);

  // The same when the other job's file gets its name only after this one
  // looked the name up.
  std::filesystem::remove(alias);
  std::filesystem::remove(out);
  bool held = false;
  const PauseHook hook([&](std::string_view moment) {
    if (moment == "before-name" && !held) {
      held = true;
      ConvertRasFile(first);
    }
  });
  const auto late = ErrorFrom([&] {
    ConvertRequest again = Request(other_ras, out, &run);
    ConvertRasFile(again);
  });
  ASSERT_TRUE(late);
  EXPECT_EQ(late->Kind(), ErrorKind::kOutputOfAnother);
  EXPECT_EQ(ReadFile(out), expected_);
  EXPECT_EQ(dir_.Names().size(), 3u) << "nothing left behind";
}

TEST_F(ConvertRequestTest, AFileAnotherProcessMadeOnAnInodeThisRunFreedIsAnotherRunsFile) {
  RunFiles run;
  const std::string first_out = dir_.File("f1.bmp");
  ConvertRequest first = Request(ras_, first_out, &run);
  ConvertRasFile(first);
  struct stat made {};
  ASSERT_EQ(stat(first_out.c_str(), &made), 0);
  // Another process removes it and makes a file that gets the freed inode
  // (a disk that hands inodes out again soon, as ext4 does), at the name of
  // this run's next output.
  std::filesystem::remove(first_out);
  const std::string second_out = dir_.File("f2.bmp");
  const Bytes other(200, 'o');
  bool reused = false;
  for (int attempt = 0; attempt < 64 && !reused; ++attempt) {
    const std::string candidate = dir_.File("candidate" + std::to_string(attempt));
    WriteFile(candidate, other);
    struct stat info {};
    ASSERT_EQ(stat(candidate.c_str(), &info), 0);
    reused = info.st_ino == made.st_ino && info.st_dev == made.st_dev;
    if (reused) {
      std::filesystem::rename(candidate, second_out);
    }
  }
  if (!reused) {
    GTEST_SKIP() << "this disk did not hand the freed inode out again";
  }
  for (const bool keep : {true, false}) {
    ConvertRequest second = Request(ras_, second_out, &run);
    second.output_policy.keep_existing = keep;
    ConvertOutcome outcome;
    EXPECT_EQ(test::ErrorOf([&] { outcome = ConvertRasFile(second); }), "") << keep;
    EXPECT_EQ(outcome.result,
              keep ? ConvertOutcome::Result::kKept : ConvertOutcome::Result::kWritten);
    EXPECT_EQ(ReadFile(second_out), keep ? other : expected_) << keep;
  }
}

TEST_F(ConvertRequestTest, ANewOutputGetsNoWiderPermissionsThanItsInputWhereAsked) {
  const mode_t old_umask = umask(022);
  const int folder = open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  const auto mode_of = [](const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
  };
  const std::string out = dir_.File("out.bmp");
  const struct {
    mode_t input;
    mode_t wanted;
  } cases[] = {{0600, 0600}, {0640, 0640}, {0755, 0644}, {04777, 0644}, {0444, 0444}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(ras_.c_str(), c.input), 0);
    // A path, and a name in an open folder (taken as new without a look).
    for (const bool in_folder : {false, true}) {
      std::filesystem::remove(out);
      ConvertRequest request = Request(ras_, out);
      if (in_folder) {
        request.output = [&] { return FileAt{.folder = folder, .name = "out.bmp", .shown = out}; };
      }
      request.new_file_mode_from_input = true;
      ConvertRasFile(request);
      EXPECT_EQ(mode_of(out), c.wanted) << std::oct << c.input << (in_folder ? " in folder" : "");
      EXPECT_EQ(ReadFile(out), expected_);
      // Without it, as any new file; a replaced file keeps its own bits.
      std::filesystem::remove(out);
      request.new_file_mode_from_input = false;
      ConvertRasFile(request);
      EXPECT_EQ(mode_of(out), 0644u) << std::oct << c.input;
      ASSERT_EQ(chmod(out.c_str(), 0664), 0);
      request.new_file_mode_from_input = true;
      ConvertRasFile(request);
      EXPECT_EQ(mode_of(out), 0664u) << std::oct << c.input;
    }
  }
  close(folder);
  umask(old_umask);
}

TEST_F(ConvertRequestTest, SyncFlushesANewOutputBeforeItCountsAsDone) {
  // Flushes fail here: a new file without sync is not flushed and is
  // written; with sync the failed flush fails it, and nothing is left.
  const std::string out = dir_.File("out.bmp");
  for (const bool sync : {false, true}) {
    std::filesystem::remove(out);
    const std::string result = test::ErrorInChild(
        [&] {
          ConvertRequest request = Request(ras_, out);
          request.output_policy.sync = sync;
          try {
            ConvertRasFile(request);
          } catch (const Error& error) {
            throw Error(error.Detailed());
          }
        },
        [] { test::FailFlushes(); });
    if (result.starts_with("cannot prepare")) {
      GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, sync ? "Stream write error on " + out + ": Input/output error" : "no error");
    EXPECT_EQ(std::filesystem::exists(out), !sync);
    EXPECT_EQ(dir_.Names().size(), sync ? 1u : 2u) << "nothing left behind";
  }
  // Written every way with sync; a pipe, which has nothing to flush, too.
  for (int round = 0; round < 2; ++round) {
    ConvertRequest request = Request(ras_, out);
    request.output_policy.sync = true;
    EXPECT_EQ(ConvertRasFile(request).result, ConvertOutcome::Result::kWritten);
    EXPECT_EQ(ReadFile(out), expected_);
  }
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  test::FifoReader reader(fifo);
  ConvertRequest piped = Request(ras_, fifo);
  piped.output_policy.sync = true;
  ConvertRasFile(piped);
  EXPECT_EQ(reader.Take(), expected_);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

TEST_F(ConvertRequestTest, AStrictStreamCutShortSaysWhatItLeft) {
  test::RandomRas cut{30, 20, 9};
  cut.CutAfter(700);
  const std::string fifo = dir_.File("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string failure = "the file ends after 700 of 1200 pixel bytes; what was written to ";

  // Overwritten in place: left with the mark of an unfinished file, which a
  // later run that keeps existing outputs converts again.
  const std::string out = dir_.File("out.bmp");
  WriteFile(out, Bytes(50, 'e'));
  std::filesystem::create_hard_link(out, dir_.File("link.bmp"));
  {
    test::FifoWriter writer(fifo, cut.file);
    ConvertRequest strict = Request(fifo, out);
    strict.strict = true;
    EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(strict); }), failure + out + " is incomplete");
  }
  const Bytes left = ReadFile(out);
  ASSERT_GE(left.size(), 10u);
  EXPECT_EQ(Bytes(left.begin(), left.begin() + 2), (Bytes{0, 0}));
  ConvertRequest keep = Request(ras_, out);
  keep.output_policy.keep_existing = true;
  EXPECT_EQ(ConvertRasFile(keep).warnings,
            std::vector<std::string>{"warning: replacing an incomplete output"});
  EXPECT_EQ(ReadFile(dir_.File("link.bmp")), expected_);

  // A stream.
  const std::string pipe = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  test::FifoReader reader(pipe);
  test::FifoWriter writer(fifo, cut.file);
  ConvertRequest strict = Request(fifo, pipe);
  strict.strict = true;
  EXPECT_EQ(test::ErrorOf([&] { ConvertRasFile(strict); }), failure + pipe + " is incomplete");
}

}  // namespace
}  // namespace tolvane
