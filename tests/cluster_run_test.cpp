// ras2bmp as a scheduler's tasks run it: shards of one run (--shard), the
// report of each input (--report) and the summary in a log (--stats).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ProcessResult;
using test::ReadFile;
using test::RunRas2BmpProcess;
using test::WriteFile;

// A last line without a newline still counts, and empty text gives no lines, so an empty error
// stream compares as no failures.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::string Text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// Every file below `root` by its path there, with its bytes.
std::map<std::string, Bytes> Tree(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Keys are relative to `root`, so that trees written under different folders compare equal
      // when their files and bytes do.
      files[fs::relative(entry.path(), root).string()] = ReadFile(entry.path().string());
    }
  }
  return files;
}

// Each test gets a temporary folder of its own and runs ras2bmp from inside it, so that arguments,
// messages and report lines hold short relative names that can be compared word for word.
class ClusterRunTest : public ::testing::Test {
 protected:
  // Makes the folders above the file as well. Different seeds give different pixels, so that an
  // output written under the wrong name shows up when bytes are compared.
  void Make(const std::string& name, std::uint16_t width, std::uint32_t rows, std::uint32_t seed) {
    const std::string path = dir_.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, test::RandomRas(width, rows, seed).file);
  }

  // An archive of mixed sizes, with what a run refuses: two inputs with one
  // output, an empty file, a file cut in its header, a listed name that
  // leads out of -d, a folder given without -r among the list's names.
  void MakeArchive() {
    // The formulas spread sizes over four folders: picture 0 is 700 x 1 in d0, picture 1 is 2 x 8
    // in d1 and picture 10 is 700 x 21 in d2.
    for (std::uint32_t i = 0; i < 60; ++i) {
      const std::uint16_t width = i % 10 == 0 ? 700 : static_cast<std::uint16_t>(1 + i % 13);
      Make("scans/d" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".ras", width,
           1 + (i * 7) % 50, i);
    }
    // These two names differ only in the case of their extension, so both ask for the output
    // t.bmp.
    Make("scans/d1/t.ras", 3, 2, 100);
    Make("scans/d1/t.RAS", 3, 2, 101);
    WriteFile(dir_.File("scans/d2/empty.ras"), {});
    WriteFile(dir_.File("scans/d3/cut.ras"), {0, 0, 0, 1});
    // The second name is also reached by the walk of `scans`, so the list and the folder overlap
    // in one file.
    const std::string list = "../outside.ras\nscans/d0/p0.ras\n";
    WriteFile(dir_.File("list"), Bytes(list.begin(), list.end()));
  }

  // The one run and all its shards take these same arguments; only the shard options are added, so
  // a difference in the result comes from the sharing.
  std::vector<std::string> RunArgs(const std::string& out) const {
    return {"-r", "-d", out, "scans", "--files-from", "list"};
  }

  test::TempDir dir_;
};

TEST_F(ClusterRunTest, ShardsTogetherWriteTheTreeOfOneRunAndReportEachFailureOnce) {
  MakeArchive();
  // One run, its tree then moved aside: the shards write theirs under the
  // same name, so that their messages name the same files.
  const ProcessResult one = RunRas2BmpProcess(RunArgs("tree"), {.folder = dir_.path()});
  fs::rename(dir_.File("tree"), dir_.File("one"));
  ASSERT_EQ(one.status, 1) << one.err;
  const std::vector<std::string> one_failures = Lines(one.err);
  ASSERT_EQ(one_failures.size(), 4u) << one.err;  // the clash, empty, cut, '..'
  const std::map<std::string, Bytes> expected = Tree(dir_.File("one"));

  constexpr unsigned kShards = 3;
  // A multiset keeps repeats, so a failure reported by two shards makes the final comparison fail,
  // as a missing one does.
  std::multiset<std::string> failures;
  for (unsigned k = 1; k <= kShards; ++k) {
    std::vector<std::string> args = RunArgs("tree");
    args.push_back("--shard=" + std::to_string(k) + "/" + std::to_string(kShards));
    const ProcessResult shard = RunRas2BmpProcess(args, {.folder = dir_.path()});
    const std::vector<std::string> lines = Lines(shard.err);
    // A shard's status reflects its own share: 0 when it printed nothing, 1 when it reported a
    // failure.
    EXPECT_EQ(shard.status, lines.empty() ? 0 : 1) << shard.err;
    failures.insert(lines.begin(), lines.end());
    // Each shard wrote a share, not the whole.
    const std::size_t written = fs::exists(dir_.File("tree")) ? Tree(dir_.File("tree")).size() : 0;
    // The shards write into one tree, so the count is cumulative: it must be above 0, 5 and 10
    // after shards 1, 2 and 3. Before the last shard it must also stay short of the full tree,
    // which shows that no earlier shard did everything.
    EXPECT_GT(written, (k - 1) * 5) << k;
    EXPECT_LT(written, k == kShards ? expected.size() + 1 : expected.size()) << k;
  }
  EXPECT_EQ(failures, std::multiset<std::string>(one_failures.begin(), one_failures.end()));
  EXPECT_EQ(Tree(dir_.File("tree")), expected);

  // A shard run again with -n changes nothing and keeps its share.
  const ProcessResult again = RunRas2BmpProcess(
      [&] {
        std::vector<std::string> args = RunArgs("tree");
        // Here the share is a separate argument, where the loop above joins it with "="; both
        // spellings must work.
        args.insert(args.end(), {"-n", "--shard", "2/3", "--report", "again.jsonl"});
        return args;
      }(),
      {.folder = dir_.path()});
  EXPECT_EQ(Tree(dir_.File("tree")), expected);
  // With every output already in place nothing may read "converted": a picture is kept, and an
  // input that cannot be converted fails again.
  for (const std::string& line : Lines(Text(ReadFile(dir_.File("again.jsonl"))))) {
    EXPECT_TRUE(line.find("\"outcome\":\"kept\"") != std::string::npos ||
                line.find("\"outcome\":\"failed\"") != std::string::npos)
        << line;
  }
  // Shard 2 may or may not hold one of the four failures, so the check only ties an empty error
  // stream to status 0.
  EXPECT_EQ(again.err.empty(), again.status == 0) << again.err;
}

// At two bytes a pixel the large picture has 8,388,608 bytes of pixels and the 200 small ones
// 640,000 together, so an even split by number of files would be far from even in bytes.
TEST_F(ClusterRunTest, TheSharesOfEveryShardCountBalanceTheBytes) {
  // One large picture and many small ones: the large one's shard gets few.
  Make("scans/big.ras", 2048, 2048, 1);
  for (std::uint32_t i = 0; i < 200; ++i) {
    Make("scans/s" + std::to_string(i) + ".ras", 40, 40, i + 2);
  }
  std::uint64_t total = 0;
  std::vector<std::uint64_t> shares;
  for (unsigned k = 1; k <= 4; ++k) {
    // Every shard writes a report of its own, r1.jsonl to r4.jsonl, from which the test learns
    // which inputs that shard took.
    const std::string report = std::string("r").append(std::to_string(k)).append(".jsonl");
    const ProcessResult shard = RunRas2BmpProcess(
        {"-r", "-d", "out", "scans", "--shard", std::to_string(k) + "/4", "--report", report},
        {.folder = dir_.path()});
    ASSERT_EQ(shard.status, 0) << shard.err;
    std::uint64_t bytes = 0;
    for (const std::string& line : Lines(Text(ReadFile(dir_.File(report))))) {
      // The searched text is 9 characters long, so `from` lands on the first character of the
      // name, which runs to the next quote. That is enough here because these names hold nothing
      // that JSON escapes.
      const auto from = line.find("\"input\":\"") + 9;
      bytes += fs::file_size(dir_.File(line.substr(from, line.find('"', from) - from)));
    }
    shares.push_back(bytes);
    total += bytes;
    // The large picture outweighs all the small ones: its share holds it alone.
    if (Text(ReadFile(dir_.File(report))).find("scans/big.ras") != std::string::npos) {
      EXPECT_EQ(Lines(Text(ReadFile(dir_.File(report)))).size(), 1u) << k;
    }
  }
  const std::uint64_t largest_file = fs::file_size(dir_.File("scans/big.ras"));
  const double mean = static_cast<double>(total) / 4;
  for (const std::uint64_t share : shares) {
    // A file cannot be divided between shards, so a share may pass the mean by up to one largest
    // file. Here the mean is about 2.26 million bytes, and the share with the large picture, about
    // 8.39 million, passes by the second condition only.
    EXPECT_TRUE(share <= 1.1 * mean || share <= mean + largest_file) << share << " of " << total;
  }
  // 200 small pictures and the large one: no input was left out by all four shards.
  EXPECT_EQ(Tree(dir_.File("out")).size(), 201u);
}

// Shares count from 1, so 0/2 and 3/2 both lie outside their range. An empty value and a missing
// one are separate cases, and the last case would send the picture and the report to the same
// stream.
TEST_F(ClusterRunTest, AShardWithOutputOrAMalformedShareIsAUsageError) {
  Make("a.ras", 3, 2, 1);
  const std::vector<std::vector<std::string>> cases = {
      {"a.ras", "-o", "b.bmp", "--shard", "1/2"},
      {"a.ras", "--shard", "0/2"},
      {"a.ras", "--shard", "3/2"},
      {"a.ras", "--shard", "2"},
      {"a.ras", "--shard", "1/2/3"},
      {"a.ras", "--shard", "one/two"},
      {"a.ras", "--shard", ""},
      {"a.ras", "--shard"},
      {"a.ras", "--report", ""},
      {"a.ras", "-o", "-", "--report", "-"},
  };
  for (const auto& args : cases) {
    const ProcessResult result = RunRas2BmpProcess(args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 2) << args.back() << ": " << result.err;
    EXPECT_NE(result.err.find("Try 'ras2bmp --help'"), std::string::npos) << result.err;
    // The folder still holds the input alone, so the arguments are refused before an output or a
    // report is made.
    EXPECT_EQ(dir_.Names(), std::vector<std::string>{"a.ras"}) << args.back();
  }
}

TEST_F(ClusterRunTest, TheReportGivesEachInputItsOutcomeAndWhereAFailureLies) {
  Make("scans/a.ras", 3, 2, 1);
  Make("scans/b.ras", 3, 2, 2);
  // 200 x 200 pixels at two bytes each are 80,000 bytes, twice the limit of 40,000 set below,
  // while the 3 x 2 pictures and the report stay under it.
  Make("scans/big.ras", 200, 200, 3);
  Make("scans/\xE5r.ras", 3, 2, 4);  // Latin-1: no UTF-8
  WriteFile(dir_.File("scans/empty.ras"), {});
  fs::create_directories(dir_.File("out"));
  WriteFile(dir_.File("out/b.bmp"), {'B', 'M'});  // kept by -n, with a warning
  // A limit on file sizes fails the large one: the system's doing.
  const ProcessResult run =
      RunRas2BmpProcess({"-r", "-n", "-d", "out", "scans", "--report", "report.jsonl", "-j", "1"},
                        {.folder = dir_.path(), .file_size_limit = 40000});
  EXPECT_EQ(run.status, 1) << run.err;
  const std::vector<std::string> lines = Lines(Text(ReadFile(dir_.File("report.jsonl"))));
  std::set<std::string> got(lines.begin(), lines.end());
  // Lines are compared as a set, so their order does not matter. Only failures carry a cause:
  // "system" for the size limit, "input" for the empty file. A name that is not UTF-8 shows the
  // replacement character U+FFFD and has its exact bytes in an added base64 field.
  const std::set<std::string> expected = {
      R"({"input":"scans/a.ras","output":"out/a.bmp","outcome":"converted","message":""})",
      R"({"input":"scans/b.ras","output":"out/b.bmp","outcome":"kept","message":"warning: keeping out/b.bmp, which is not a whole picture of this input's size"})",
      R"({"input":"scans/big.ras","output":"out/big.bmp","outcome":"failed","message":"Stream write error on out/big.bmp: File too large","cause":"system"})",
      R"({"input":"scans/empty.ras","output":"out/empty.bmp","outcome":"failed","message":"the file is empty","cause":"input"})",
      "{\"input\":\"scans/\xEF\xBF\xBDr.ras\",\"input_base64\":\"c2NhbnMv5XIucmFz\",\"output\":"
      "\"out/\xEF\xBF\xBDr.bmp\",\"output_base64\":\"b3V0L+VyLmJtcA==\",\"outcome\":"
      "\"converted\",\"message\":\"\"}",
  };
  EXPECT_EQ(got, expected) << run.err;
  // The set would hide a line written twice; the count does not.
  EXPECT_EQ(lines.size(), expected.size());
}

TEST_F(ClusterRunTest, AReportOfDashGoesToStandardOutput) {
  Make("a.ras", 3, 2, 1);
  const ProcessResult result =
      RunRas2BmpProcess({"a.ras", "--report", "-"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "{\"input\":\"a.ras\",\"output\":\"a.bmp\",\"outcome\":\"converted\",\"message\":\"\"}\n");
  // The dash must not become a file named "-", and the picture still goes to its usual place.
  EXPECT_EQ(dir_.Names(), (std::vector<std::string>{"a.bmp", "a.ras"}));
}

TEST_F(ClusterRunTest, StatsPrintsTheSummaryIntoALogToo) {
  Make("a.ras", 3, 2, 1);
  Make("b.ras", 3, 2, 2);
  const ProcessResult plain = RunRas2BmpProcess({"a.ras", "b.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(plain.status, 0);
  // Without --stats a run with no failures leaves the log empty.
  EXPECT_EQ(plain.err, "");
  const ProcessResult stats =
      RunRas2BmpProcess({"a.ras", "b.ras", "gone.ras", "--stats"}, {.folder = dir_.path()});
  EXPECT_EQ(stats.status, 1);
  const std::vector<std::string> lines = Lines(stats.err);
  // One line for the missing gone.ras, then the summary. Only the summary's start is compared, as
  // the time after "in" changes from run to run.
  ASSERT_EQ(lines.size(), 2u) << stats.err;
  EXPECT_TRUE(lines[1].starts_with("ras2bmp: 2 converted, 0 skipped, 1 failed in ")) << stats.err;
}

// With one thread the run is held at the pause point before any output is finished, so that the
// counts in its summary are known.
TEST_F(ClusterRunTest, StatsSumsUpARunThatASignalStopsInALog) {
  Make("a.ras", 3, 2, 1);
  Make("b.ras", 3, 2, 2);
  test::PausePoint pause(dir_.File("pause.fifo"));
  test::Ras2BmpProcess run({"a.ras", "b.ras", "-j", "1", "--stats"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());
  // The signal is sent while the run is held and the pause released only afterwards; the other way
  // round, the run could finish before the signal came.
  kill(run.Pid(), SIGTERM);
  pause.ReleaseForGood();
  const ProcessResult result = run.Finish();
  // The process still ends by the signal itself after printing its summary, so that a calling
  // shell or scheduler sees it as interrupted.
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_EQ(result.err.substr(0, result.err.find(" in ")),
            "ras2bmp: 0 converted, 0 skipped, 0 failed")
      << result.err;
  EXPECT_TRUE(result.err.ends_with(
      "\nras2bmp: interrupted; run the same command again with -n to convert the rest\n"))
      << result.err;
  // A carriage return would mean that a progress line meant for a terminal, redrawn in place, had
  // gone into the log.
  EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
}

TEST_F(ClusterRunTest, AReportThatCannotBeWrittenOrWouldReplaceAnInputStopsTheRun) {
  Make("a.ras", 3, 2, 1);
  const Bytes input = ReadFile(dir_.File("a.ras"));
  const ProcessResult missing =
      RunRas2BmpProcess({"a.ras", "--report", "no/such/folder/r.jsonl"}, {.folder = dir_.path()});
  // A report that cannot be made is a failure of the run, status 1, not a usage error, status 2.
  // The list of names at the end shows that a.ras was not converted either.
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err,
            "ras2bmp: no/such/folder/r.jsonl: Cannot create file no/such/folder/r.jsonl: No such "
            "file or directory\n");
  const ProcessResult over =
      RunRas2BmpProcess({"a.ras", "--report", "a.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "ras2bmp: a.ras: the report would replace the input a.ras\n");
  // Comparing the bytes shows that the input was not emptied or rewritten before the refusal.
  EXPECT_EQ(ReadFile(dir_.File("a.ras")), input);
  EXPECT_EQ(dir_.Names(), std::vector<std::string>{"a.ras"});
}

// The report gets its name when the run ends: at an output's name, through
// any spelling or link, it would take that output's place.
TEST_F(ClusterRunTest, AReportAtAnOutputsPlaceStopsTheRunBeforeAnythingIsWritten) {
  Make("a.ras", 3, 2, 1);
  Make("b.ras", 3, 2, 2);
  fs::create_directory(dir_.File("out"));
  WriteFile(dir_.File("a.bmp"), {'o', 'l', 'd'});
  fs::create_symlink("a.bmp", dir_.File("link.jsonl"));
  const std::vector<std::string> names = dir_.Names();
  // The cases reach the output's place by its plain name, through a symbolic link, below -d, with
  // a "./" in front, and with the link on the output's side instead of the report's.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"a.ras", "b.ras", "--report", "b.bmp"},
       "b.bmp: the report would replace the output of b.ras"},
      {{"a.ras", "b.ras", "--report", "link.jsonl"},
       "link.jsonl: the report would replace the output of a.ras"},
      {{"-d", "out", "a.ras", "--report", "out/a.bmp"},
       "out/a.bmp: the report would replace the output of a.ras"},
      {{"a.ras", "-o", "x.bmp", "--report", "./x.bmp"},
       "./x.bmp: the report would replace the output of a.ras"},
      {{"a.ras", "-o", "link.jsonl", "--report", "a.bmp"},
       "a.bmp: the report would replace the output of a.ras"},
      // Whichever shard converts b.ras, each refuses: every shard's report
      // would replace it when the shards run one after the other.
      {{"a.ras", "b.ras", "--shard", "1/2", "--report", "b.bmp"},
       "b.bmp: the report would replace the output of b.ras"},
      {{"a.ras", "b.ras", "--shard", "2/2", "--report", "b.bmp"},
       "b.bmp: the report would replace the output of b.ras"},
  };
  for (const auto& c : cases) {
    const ProcessResult result = RunRas2BmpProcess(c.args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 1) << c.args.back();
    EXPECT_EQ(result.err, "ras2bmp: " + c.err + "\n");
    EXPECT_EQ(dir_.Names(), names) << c.args.back();
    EXPECT_TRUE(fs::is_empty(dir_.File("out"))) << c.args.back();
    // Without -n the run would replace a.bmp, so its old text proves that the refusal comes before
    // the first conversion.
    EXPECT_EQ(Text(ReadFile(dir_.File("a.bmp"))), "old") << c.args.back();
  }
  // A report that is a hard link of an output is the user's file to write,
  // but the output written in place into it is refused.
  fs::remove(dir_.File("link.jsonl"));
  fs::create_hard_link(dir_.File("a.bmp"), dir_.File("r.jsonl"));
  const ProcessResult linked =
      RunRas2BmpProcess({"a.ras", "--report", "r.jsonl"}, {.folder = dir_.path()});
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.err, "ras2bmp: a.ras: a.bmp is also the report r.jsonl\n");
  // Both names stand for one file, so reading a.bmp shows the report, with the failure of a.ras in
  // it.
  EXPECT_NE(Text(ReadFile(dir_.File("a.bmp"))).find("\"outcome\":\"failed\""), std::string::npos);
}

TEST_F(ClusterRunTest, ThePictureAndTheReportCannotBothGoToStandardOutputByAnyName) {
  Make("a.ras", 3, 2, 1);
  const std::vector<std::string> names = dir_.Names();
  const std::vector<std::vector<std::string>> cases = {
      {"-o", "-", "--report", "/dev/stdout"},
      {"-o", "-", "--report", "/dev/fd/1"},
      {"-o", "-", "--report", "/proc/self/fd/1"},
      {"-o", "/dev/stdout", "--report", "-"},
      {"-o", "/proc/self/fd/1", "--report", "/dev/fd/1"},
  };
  // Each case is copied, not referenced, because the input is put in front of it. After that,
  // args[2] is the output's name and args[4] the report's, as the messages below use them.
  for (std::vector<std::string> args : cases) {
    args.insert(args.begin(), "a.ras");
    const ProcessResult result = RunRas2BmpProcess(args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 2) << args[2] << " " << args[4];
    EXPECT_EQ(result.err,
              "ras2bmp: standard output cannot take both the picture and the report\n"
              "Try 'ras2bmp --help' for more information.\n");
    // Nothing of the picture or the report may reach the stream before the refusal.
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(dir_.Names(), names);
  }
  // Standard output and another file are two.
  const ProcessResult apart =
      RunRas2BmpProcess({"a.ras", "-o", "-", "--report", "r.jsonl"}, {.folder = dir_.path()});
  EXPECT_EQ(apart.status, 0) << apart.err;
  // The stream starts with the signature of a BMP file, so it carries the picture and not report
  // lines.
  EXPECT_EQ(apart.out.substr(0, 2), "BM");
  EXPECT_EQ(Text(ReadFile(dir_.File("r.jsonl"))),
            "{\"input\":\"a.ras\",\"output\":\"-\",\"outcome\":\"converted\",\"message\":\"\"}\n");
}

// A report with a second link is written where it is: its lines wait apart
// until the end, so that a run stopped meanwhile leaves the earlier one as
// it was, also after more lines than are gathered before a write.
TEST_F(ClusterRunTest, AStoppedRunLeavesAnEarlierReportWrittenInPlaceAsItWas) {
  Make("a.ras", 3, 2, 1);
  std::vector<std::string> args = {"-j", "1", "--report", "r.jsonl"};
  for (int i = 0; i < 120; ++i) {  // some 80 KiB of lines, each refused as it is planned
    args.push_back("missing-" + std::string(200, 'x') + std::to_string(i) + ".ras");
  }
  args.push_back("a.ras");  // held before its output gets its name
  // One repeated letter over 70,000 bytes makes an overwritten or shortened part visible wherever
  // it lies.
  const Bytes old(70000, 'o');
  WriteFile(dir_.File("r.jsonl"), old);
  fs::create_hard_link(dir_.File("r.jsonl"), dir_.File("r.link"));
  // SIGTERM can be caught and cleaned up after, SIGKILL cannot. The second therefore shows that
  // the old report is untouched up to that moment, not restored on the way out.
  for (const int signal : {SIGTERM, SIGKILL}) {
    test::PausePoint pause(dir_.File("pause.fifo"));
    test::Ras2BmpProcess run(args, {.folder = dir_.path(), .environment = {pause.Environment()}});
    ASSERT_TRUE(pause.Reached());
    kill(run.Pid(), signal);
    pause.ReleaseForGood();
    EXPECT_EQ(run.Finish().signal, signal);
    EXPECT_EQ(ReadFile(dir_.File("r.jsonl")), old) << strsignal(signal);
  }
  const ProcessResult whole = RunRas2BmpProcess(args, {.folder = dir_.path()});
  EXPECT_EQ(whole.status, 1);
  // Read through the other link: had the report been replaced by a new file, this name would still
  // show the old letters. The 121 lines are the 120 missing inputs and a.ras.
  const std::vector<std::string> lines = Lines(Text(ReadFile(dir_.File("r.link"))));
  ASSERT_EQ(lines.size(), 121u);
  EXPECT_EQ(lines.back(),
            R"({"input":"a.ras","output":"a.bmp","outcome":"converted","message":""})");
  // Both names must still lead to one file; a replacement by renaming would leave a count of 1.
  EXPECT_EQ(fs::hard_link_count(dir_.File("r.jsonl")), 2u);
}

TEST_F(ClusterRunTest, AKilledRunLeavesTheOldReportAndNoNewFile) {
  Make("a.ras", 3, 2, 1);
  Make("b.ras", 3, 2, 2);
  WriteFile(dir_.File("r.jsonl"), {'o', 'l', 'd'});
  // The run is held while a.ras is being converted, when both a picture and a report are under way
  // but neither has its name yet.
  test::PausePoint pause(dir_.File("pause.fifo"));
  test::Ras2BmpProcess run({"a.ras", "b.ras", "-j", "1", "--report", "r.jsonl"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());
  kill(run.Pid(), SIGKILL);
  // No release is needed before this wait, since SIGKILL ends even a held process.
  const ProcessResult result = run.Finish();
  EXPECT_EQ(result.signal, SIGKILL);
  pause.ReleaseForGood();
  EXPECT_EQ(Text(ReadFile(dir_.File("r.jsonl"))), "old");
  std::vector<std::string> names = dir_.Names();
  // The killed program had no chance to clean up, so a picture already given its name would still
  // be listed here.
  EXPECT_EQ(names, (std::vector<std::string>{"a.ras", "b.ras", "r.jsonl"}));
}

}  // namespace
}  // namespace tolvane
