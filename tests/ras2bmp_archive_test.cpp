// ras2bmp over archives while the world moves, as a process: a run killed
// in the middle of an overwrite in place, two runs into one output tree at
// once, a disk that ignores letter case, many jobs on a disk without
// unnamed temporary files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "child_process.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ProcessResult;
using test::ReadFile;
using test::RunRas2BmpProcess;
using test::WriteFile;

class Ras2BmpArchiveTest : public ::testing::Test {
 protected:
  // A ras file of random pixels at `name` below the test's folder, its
  // folders made; returns its path.
  std::string Make(const std::string& name, std::uint16_t width, std::uint32_t rows,
                   std::uint32_t seed) {
    const std::string path = dir_.File(name);
    fs::create_directories(fs::path(path).parent_path());
    WriteFile(path, test::RandomRas(width, rows, seed).file);
    return path;
  }

  // A tree of `count` small pictures in a few folders; returns each
  // output's name below an output folder and its input's path.
  std::map<std::string, std::string> MakeTree(const std::string& root, int count) {
    std::map<std::string, std::string> outputs;
    for (int i = 0; i < count; ++i) {
      // Appended piece by piece: GCC 12 sees a false overlap in "d" + ....
      std::string name = "d";
      name += std::to_string(i % 7);
      name += "/f";
      name += std::to_string(i);
      outputs[name + ".bmp"] =
          Make(root + "/" + name + ".ras", static_cast<std::uint16_t>(2 + i % 5), 3, i);
    }
    return outputs;
  }

  static ino_t InodeOf(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
  }

  test::TempDir dir_;
};

// Two runs that overwrite one file in place (it has a second link) write it
// one after the other: the bytes of one never mix with the other's into a
// file that looks whole.
TEST_F(Ras2BmpArchiveTest, TwoRunsOverwritingOneFileInPlaceWriteItOneAfterTheOther) {
  Make("a.ras", 300, 200, 1);
  Make("b.ras", 300, 200, 2);
  for (const std::string format : {"bmp", "png"}) {
    const ProcessResult fresh =
        RunRas2BmpProcess({"--format", format, "b.ras", "-o", "b.fresh"}, {.folder = dir_.path()});
    ASSERT_EQ(fresh.status, 0) << fresh.err;
    fs::remove(dir_.File("out"));
    fs::remove(dir_.File("link"));
    WriteFile(dir_.File("out"), Bytes(100, 'o'));
    fs::create_hard_link(dir_.File("out"), dir_.File("link"));  // written in place
    test::PausePoint pause(dir_.File("pause"), "rows-written");
    test::Ras2BmpProcess first({"--format", format, "a.ras", "-o", "out"},
                               {.folder = dir_.path(), .environment = {pause.Environment()}});
    ASSERT_TRUE(pause.Reached()) << format;
    // The second run comes while the first has every row in but not its end;
    // it is given the time to write the whole file, were it let.
    test::Ras2BmpProcess second({"--format", format, "b.ras", "-o", "out"},
                                {.folder = dir_.path()});
    usleep(500'000);
    pause.ReleaseForGood();
    const ProcessResult one = first.Finish();
    const ProcessResult two = second.Finish();
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(two.status, 0) << two.err;
    EXPECT_EQ(ReadFile(dir_.File("out")), ReadFile(dir_.File("b.fresh"))) << format;
    EXPECT_EQ(fs::hard_link_count(dir_.File("out")), 2u);
  }
}

TEST_F(Ras2BmpArchiveTest, AnOverwriteInPlaceKilledMidwayIsConvertedAgainWithNoClobber) {
  const std::string a = Make("scans/a.ras", 300, 200, 1);
  const ProcessResult first =
      RunRas2BmpProcess({"-r", "-d", "out", "scans"}, {.folder = dir_.path()});
  ASSERT_EQ(first.status, 0) << first.err;
  // A snapshot of the outputs by hard links: out/a.bmp is now written in place.
  ASSERT_EQ(std::system(("cp -al '" + dir_.File("out") + "' '" + dir_.File("snap") + "'").c_str()),
            0);
  WriteFile(a, test::RandomRas(300, 200, 2).file);  // the input changes
  {
    test::PausePoint pause(dir_.File("pause"), "rows-written");
    test::Ras2BmpProcess killed({"-r", "-d", "out", "scans"},
                                {.folder = dir_.path(), .environment = {pause.Environment()}});
    // The name in its folder is first taken as new, written into a
    // temporary that then finds the name taken; the run is killed in the
    // write that follows, in place, which carries its mark meanwhile.
    const auto marked = [&] {
      const Bytes now = ReadFile(dir_.File("out/a.bmp"));
      return now.size() >= 2 && !(now[0] == 'B' && now[1] == 'M');
    };
    ASSERT_TRUE(pause.Reached()) << "the run never had its rows written";
    for (int held = 1; !marked() && held < 3; ++held) {
      pause.Release();
      ASSERT_TRUE(pause.Reached()) << "the run never wrote in place";
    }
    ASSERT_TRUE(marked()) << "the run never wrote in place";
    kill(killed.Pid(), SIGKILL);
    EXPECT_EQ(killed.Finish().signal, SIGKILL);
    pause.ReleaseForGood();
  }
  const Bytes expected = test::SavedBmpOf(a);
  ASSERT_EQ(fs::file_size(dir_.File("out/a.bmp")), expected.size());
  ASSERT_NE(ReadFile(dir_.File("out/a.bmp")), expected) << "the kill came too late";
  // Beside it, a file of the user's where another output would go, and a
  // whole output of its input: both are kept.
  const std::string b = Make("scans/b.ras", 40, 30, 3);
  const std::string c = Make("scans/c.ras", 20, 10, 4);
  const Bytes users = Bytes(500, 'u');
  WriteFile(dir_.File("out/b.bmp"), users);
  WriteFile(dir_.File("out/c.bmp"), test::SavedBmpOf(c));

  const ProcessResult again =
      RunRas2BmpProcess({"-r", "-n", "-d", "out", "scans"}, {.folder = dir_.path()});
  EXPECT_EQ(again.status, 0) << again.err;
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = again.err.find('\n', at)) != std::string::npos;
       at = end + 1) {
    lines.push_back(again.err.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ras2bmp: scans/a.ras: warning: replacing an incomplete output",
                "ras2bmp: scans/b.ras: warning: keeping out/b.bmp, which is not a whole picture of "
                "this input's size"}))
      << again.err;
  EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), expected);
  EXPECT_EQ(ReadFile(dir_.File("snap/a.bmp")), expected) << "written in place";
  EXPECT_EQ(ReadFile(dir_.File("out/b.bmp")), users);
  EXPECT_EQ(ReadFile(dir_.File("out/c.bmp")), test::SavedBmpOf(c));
}

// An overwrite in place that is cut to a shorter length keeps its mark until
// it has that length: killed or failing at the cut, it never looks whole,
// and -n converts it again.
TEST_F(Ras2BmpArchiveTest, AnOverwriteInPlaceStoppedAtItsCutKeepsItsMark) {
  const std::string a = Make("a.ras", 300, 200, 1);
  struct Format {
    const char* name;
    const char* output;
    Bytes whole_start;  // what a whole file of the format begins with
  };
  const Format formats[] = {{"bmp", "a.bmp", {'B', 'M'}},
                            {"png", "a.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}}};
  for (const Format& format : formats) {
    const std::string out = dir_.File(format.output);
    const std::vector<std::string> args = {"--format", format.name, "a.ras", "-o", format.output};
    ASSERT_EQ(RunRas2BmpProcess(args, {.folder = dir_.path()}).status, 0);
    const Bytes expected = ReadFile(out);
    const std::uint64_t length = expected.size();
    struct Case {
      const char* what;
      std::function<void()> fault;
      int status;
    };
    // Killed as it cuts the file to its final length (for a format whose
    // length is known only at its end, the last cut), or failing at a cut.
    const Case cases[] = {
        {"killed", [length] { test::KillAtChangingAFileSizeTo(length); }, 128 + SIGSYS},
        {"failing", test::FailChangingFileSizes, 1}};
    for (const Case& c : cases) {
      const std::string what = std::string(format.name) + ", " + c.what;
      // Longer than the new file, and with a second link: written in place.
      WriteFile(out, Bytes(expected.size() + 4000, 'o'));
      fs::remove(dir_.File("link"));
      ASSERT_EQ(link(out.c_str(), dir_.File("link").c_str()), 0);
      const ProcessResult stopped =
          RunRas2BmpProcess(args, {.folder = dir_.path(), .prepare = c.fault});
      if (stopped.status == 125 && stopped.err.starts_with("cannot prepare")) {
        GTEST_SKIP() << stopped.err;
      }
      EXPECT_EQ(stopped.status, c.status) << what << ": " << stopped.err;
      const Bytes left = ReadFile(out);
      ASSERT_GE(left.size(), format.whole_start.size());
      EXPECT_FALSE(std::equal(format.whole_start.begin(), format.whole_start.end(), left.begin()))
          << what << ": looks whole";
      std::vector<std::string> keeping = args;
      keeping.insert(keeping.begin(), "-n");
      const ProcessResult again = RunRas2BmpProcess(keeping, {.folder = dir_.path()});
      EXPECT_EQ(again.status, 0) << what;
      EXPECT_EQ(again.err, "ras2bmp: a.ras: warning: replacing an incomplete output\n") << what;
      EXPECT_EQ(ReadFile(out), expected) << what;
      EXPECT_EQ(ReadFile(dir_.File("link")), expected) << what << ": written in place";
    }
  }
}

TEST_F(Ras2BmpArchiveTest, TwoRunsIntoOneOutputTreeAtOnceBothSucceed) {
  // The first run is held once its first new file is written and about to
  // get its name, while the second runs whole; then the first goes on.
  for (const bool keep : {false, true}) {
    const std::string what = keep ? "with -n" : "without -n";
    fs::remove_all(dir_.File("out"));
    const auto outputs = MakeTree("tree", 20);
    std::vector<std::string> args = {"-r", "-d", "out", "tree"};
    if (keep) {
      args.insert(args.begin(), "-n");
    }
    test::PausePoint pause(dir_.File("pause"));
    std::map<std::string, ino_t> made;
    ProcessResult second;
    const auto meanwhile = [&](pid_t) {
      if (!pause.Reached()) {
        return;
      }
      second = RunRas2BmpProcess(args, {.folder = dir_.path()});
      for (const auto& [output, input] : outputs) {
        made[output] = InodeOf(dir_.File("out/" + output));
      }
      pause.ReleaseForGood();
    };
    // On a terminal, for the summary that counts what the held run skipped.
    const ProcessResult first =
        test::RunRas2BmpOnTerminal(args, dir_.path(), {pause.Environment()}, meanwhile);
    ASSERT_FALSE(made.empty()) << what << ": the first run was never held";
    EXPECT_EQ(second.status, 0) << what << ": " << second.err;
    EXPECT_EQ(second.err, "") << what;
    EXPECT_EQ(first.status, 0) << what << ": " << first.err;
    EXPECT_EQ(first.err.find("ras2bmp: tree/"), std::string::npos) << what << ": " << first.err;
    if (keep) {
      EXPECT_NE(first.err.find("ras2bmp: 0 converted, 20 skipped, 0 failed in "), std::string::npos)
          << first.err;
    }
    for (const auto& [output, input] : outputs) {
      EXPECT_EQ(ReadFile(dir_.File("out/" + output)), test::SavedBmpOf(input))
          << what << ": " << output;
      if (keep) {
        EXPECT_EQ(InodeOf(dir_.File("out/" + output)), made[output])
            << output << ": the other run's file was kept";
      }
    }
  }
}

// A file that another run made in the same tick of the clock, as long as
// this run's own, at the same name in another folder, is not taken for
// this run's own (a trace by name, size and time is kept only on disks
// that need it): replaced, exit 0. Here the other run's file is made while
// the run is held, and given the time of the run's own file.
TEST_F(Ras2BmpArchiveTest, AFileAnotherRunMadeAtTheSameTimeIsNotTakenForThisRunsOwn) {
  const std::string x = Make("tree/x/p.ras", 30, 20, 1);
  const std::string y = Make("tree/y/p.ras", 30, 20, 2);
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess run({"-j", "1", "-r", "-d", "out", "tree"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());
  pause.Release();
  ASSERT_TRUE(pause.Reached());  // the first output named, the second about to be
  const bool x_first = fs::exists(dir_.File("out/x/p.bmp"));
  const std::string made = dir_.File(x_first ? "out/x/p.bmp" : "out/y/p.bmp");
  const std::string other = dir_.File(x_first ? "out/y/p.bmp" : "out/x/p.bmp");
  // Another run's output at the second name, as long as the first, made in
  // the same tick.
  WriteFile(other, test::SavedBmpOf(x_first ? y : x));
  struct stat info {};
  ASSERT_EQ(stat(made.c_str(), &info), 0);
  const timespec times[2] = {info.st_atim, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  pause.ReleaseForGood();
  const ProcessResult result = run.Finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(dir_.File("out/x/p.bmp")), test::SavedBmpOf(x));
  EXPECT_EQ(ReadFile(dir_.File("out/y/p.bmp")), test::SavedBmpOf(y));
}

// While a job makes a new file, its output folder carries a shared lock,
// so that another run's removal of the empty folders it made (which needs
// the lock alone) leaves the folder be: held at each file of a folder in
// turn, and given up once the run ends.
TEST_F(Ras2BmpArchiveTest, AFolderIsLockedSharedWhileEachOfItsFilesIsMade) {
  const std::string a = Make("tree/x/a.ras", 30, 20, 1);
  const std::string b = Make("tree/x/b.ras", 30, 20, 2);
  const auto taken_alone = [&] {
    const int folder = open(dir_.File("out/x").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool alone = folder >= 0 && flock(folder, LOCK_EX | LOCK_NB) == 0;
    if (folder >= 0) {
      close(folder);
    }
    return alone;
  };
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess run({"-j", "1", "-r", "-d", "out", "tree"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  for (int file = 0; file < 2; ++file) {
    ASSERT_TRUE(pause.Reached()) << "file " << file;
    EXPECT_FALSE(taken_alone()) << "the folder was not held while file " << file << " was made";
    if (file == 0) {
      pause.Release();
    }
  }
  pause.ReleaseForGood();
  const ProcessResult result = run.Finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_.File("out/x/a.bmp")), test::SavedBmpOf(a));
  EXPECT_EQ(ReadFile(dir_.File("out/x/b.bmp")), test::SavedBmpOf(b));
  EXPECT_TRUE(taken_alone()) << "the run kept its hold after it ended";
}

TEST_F(Ras2BmpArchiveTest, ANamedTemporaryAboutToGetItsNameIsNotTakenForAStaleOne) {
  // On a disk without unnamed temporaries (here made so), a run held just
  // before its file gets its name; another run into the same folder
  // removes the temporaries that killed runs left, told by their lock and
  // their age. This one is made to look old, as after a long hold.
  const std::string a = Make("a.ras", 30, 20, 1);
  const std::string b = Make("b.ras", 30, 20, 2);
  const auto refuse = [] { test::RefuseUnnamedTemporaries(); };
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess held(
      {"-d", "out", "a.ras"},
      {.folder = dir_.path(), .environment = {pause.Environment()}, .prepare = refuse});
  ASSERT_TRUE(pause.Reached());
  std::vector<std::string> temporaries;
  for (const auto& entry : fs::directory_iterator(dir_.File("out"))) {
    temporaries.push_back(entry.path().string());
  }
  ASSERT_EQ(temporaries.size(), 1u);
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, temporaries[0].c_str(), long_ago, 0), 0);
  const ProcessResult other =
      RunRas2BmpProcess({"-d", "out", "b.ras"}, {.folder = dir_.path(), .prepare = refuse});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_TRUE(fs::exists(temporaries[0])) << "the held run's temporary was removed";
  pause.ReleaseForGood();
  const ProcessResult result = held.Finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), test::SavedBmpOf(a));
  EXPECT_EQ(ReadFile(dir_.File("out/b.bmp")), test::SavedBmpOf(b));
}

TEST_F(Ras2BmpArchiveTest, TheNameOfAReplacementBeforeItsRenameIsLockedAndOneAKillLeftIsRemoved) {
  // A replacement gets a name of its own in the folder for the moment of
  // its rename (also where the disk has unnamed temporaries). Held there,
  // its file made to look old, as after a long flush: another run into the
  // folder leaves it alone. Killed there: the next run into the folder
  // removes it, also one that then writes nothing there (-n).
  const std::string a = Make("a.ras", 30, 20, 1);
  const std::string b = Make("b.ras", 30, 20, 2);
  ASSERT_EQ(RunRas2BmpProcess({"-d", "out", "a.ras", "b.ras"}, {.folder = dir_.path()}).status, 0);
  const auto temporaries = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_.File("out"))) {
      if (entry.path().filename().string().starts_with(".tolvane-")) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  };
  const timespec long_ago[2] = {{1000, 0}, {1000, 0}};
  for (const bool killed : {false, true}) {
    WriteFile(a, test::RandomRas(30, 20, killed ? 4 : 3).file);
    test::PausePoint pause(dir_.File("pause"), "before-rename");
    test::Ras2BmpProcess held({"-d", "out", "a.ras"},
                              {.folder = dir_.path(), .environment = {pause.Environment()}});
    ASSERT_TRUE(pause.Reached()) << killed;
    const std::vector<std::string> left = temporaries();
    ASSERT_EQ(left.size(), 1u) << killed;
    ASSERT_EQ(utimensat(AT_FDCWD, left[0].c_str(), long_ago, 0), 0);
    if (killed) {
      kill(held.Pid(), SIGKILL);
      EXPECT_EQ(held.Finish().signal, SIGKILL);
      pause.ReleaseForGood();
      ASSERT_TRUE(fs::exists(left[0])) << "the kill left no temporary";
    }
    const ProcessResult other =
        RunRas2BmpProcess({"-n", "-d", "out", "b.ras"}, {.folder = dir_.path()});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(fs::exists(left[0]), !killed) << killed;
    if (!killed) {
      pause.ReleaseForGood();
      const ProcessResult result = held.Finish();
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), test::SavedBmpOf(a));
    }
    EXPECT_TRUE(temporaries().empty()) << killed;
    EXPECT_EQ(ReadFile(dir_.File("out/b.bmp")), test::SavedBmpOf(b));
  }
}

TEST_F(Ras2BmpArchiveTest, OnADiskThatIgnoresCaseOneOfTwoOutputsIsKeptAndTheOtherReported) {
  const std::string upper = Make("in/A.ras", 30, 20, 1);
  const std::string lower = Make("in/a.ras", 30, 20, 2);
  const Bytes upper_bmp = test::SavedBmpOf(upper);
  const Bytes lower_bmp = test::SavedBmpOf(lower);
  const std::string disk = dir_.File("mnt");
  const std::string result = test::OnAnExfatDisk(dir_.path(), disk, [&] {
    std::string outcome;
    for (const char* jobs : {"1", ""}) {
      std::vector<std::string> args = {"-d", "mnt/o", "in/A.ras", "in/a.ras"};
      if (*jobs != '\0') {
        args.insert(args.begin(), {"-j", jobs});
      }
      const ProcessResult run = RunRas2BmpProcess(args, {.folder = dir_.path()});
      const std::vector<std::string> names = test::NamesIn(disk + "/o");
      const Bytes kept = names.size() == 1 ? ReadFile(disk + "/o/" + names[0]) : Bytes{};
      outcome += std::string(*jobs != '\0' ? "-j1" : "-j") + ": exit " +
                 std::to_string(run.status) + ", " + std::to_string(names.size()) + " file";
      if (*jobs != '\0') {
        outcome += kept == upper_bmp ? ", A.ras kept" : ", A.ras lost";
        outcome += "; " + run.err;
      } else {
        const bool upper_kept = kept == upper_bmp;
        outcome += upper_kept || kept == lower_bmp ? ", one whole" : ", none whole";
        const std::string other = upper_kept ? "in/a.ras" : "in/A.ras";
        outcome += std::count(run.err.begin(), run.err.end(), '\n') == 1 &&
                           run.err.starts_with("ras2bmp: " + other + ": ")
                       ? ", the other reported\n"
                       : "; " + run.err;
      }
      fs::remove_all(disk + "/o");
    }
    throw Error(outcome);
  });
  if (result.starts_with("skip: ")) {
    GTEST_SKIP() << result.substr(6);
  }
  EXPECT_EQ(result,
            "-j1: exit 1, 1 file, A.ras kept; ras2bmp: in/a.ras: mnt/o/a.bmp is also the output "
            "of another input\n"
            "-j: exit 1, 1 file, one whole, the other reported\n");
}

TEST_F(Ras2BmpArchiveTest, OnADiskThatIgnoresCaseAnOutputThatIsTheInputSpelledOtherwiseIsRefused) {
  // exFAT through FUSE gives each spelling of a name an inode of its own,
  // so the identities of the input and of the output found do not meet.
  const std::string source = Make("source.ras", 8, 8, 5);
  const std::string disk = dir_.File("mnt");
  const std::string result = test::OnAnExfatDisk(dir_.path(), disk, [&] {
    std::string outcome;
    struct Case {
      std::string input;
      std::vector<std::string> args;
    };
    for (const Case& run : {Case{"a.ras", {"a.ras", "-o", "A.RAS"}}, Case{"pic.BMP", {"pic.BMP"}},
                            Case{"pic.BMP", {"-d", ".", "pic.BMP"}}}) {
      const std::string folder = disk + "/ci";
      fs::create_directories(folder);
      WriteFile(folder + "/" + run.input, ReadFile(source));
      const ProcessResult ran = RunRas2BmpProcess(run.args, {.folder = folder});
      const std::vector<std::string> names = test::NamesIn(folder);
      outcome +=
          "exit " + std::to_string(ran.status) + ", " + std::to_string(names.size()) +
          " file, input " +
          (names.size() == 1 && ReadFile(folder + "/" + names[0]) == ReadFile(source) ? "kept; "
                                                                                      : "lost; ") +
          ran.err;
      fs::remove_all(folder);
    }
    throw Error(outcome);
  });
  if (result.starts_with("skip: ")) {
    GTEST_SKIP() << result.substr(6);
  }
  EXPECT_EQ(result,
            "exit 1, 1 file, input kept; ras2bmp: a.ras: the output would replace the input\n"
            "exit 1, 1 file, input kept; ras2bmp: pic.BMP: the output would replace the input\n"
            "exit 1, 1 file, input kept; ras2bmp: pic.BMP: the output would replace the input\n");
}

TEST_F(Ras2BmpArchiveTest, OnADiskThatIgnoresCaseNoOutputIsPutOverAnInputSpelledOtherwise) {
  // exFAT through FUSE gives each spelling of a name an inode of its own:
  // Pic.ras's output Pic.bmp is the input pic.BMP, and pic.BMP's own
  // output pic.bmp is pic.BMP itself.
  const std::string disk = dir_.File("mnt");
  const std::string result = test::OnAnExfatDisk(dir_.path(), disk, [&] {
    fs::create_directories(disk + "/ci");
    const Bytes pic = test::RandomRas(8, 8, 1).file;
    const Bytes other = test::RandomRas(8, 8, 2).file;
    WriteFile(disk + "/ci/Pic.ras", pic);
    WriteFile(disk + "/ci/pic.BMP", other);
    std::string outcome;
    const ProcessResult named =
        RunRas2BmpProcess({"-j1", "Pic.ras", "pic.BMP"}, {.folder = disk + "/ci"});
    outcome += "named: exit " + std::to_string(named.status) + "; " + named.err;
    outcome += ReadFile(disk + "/ci/Pic.ras") == pic && ReadFile(disk + "/ci/pic.BMP") == other
                   ? "both inputs kept\n"
                   : "an input changed\n";
    // The same below -d, where the inputs lie in the output folder.
    const ProcessResult below =
        RunRas2BmpProcess({"-j1", "-n", "-d", ".", "Pic.ras", "pic.BMP"}, {.folder = disk + "/ci"});
    outcome += "-d: exit " + std::to_string(below.status) + "; " + below.err;
    outcome += ReadFile(disk + "/ci/Pic.ras") == pic && ReadFile(disk + "/ci/pic.BMP") == other
                   ? "both inputs kept\n"
                   : "an input changed\n";
    throw Error(outcome);
  });
  if (result.starts_with("skip: ")) {
    GTEST_SKIP() << result.substr(6);
  }
  EXPECT_EQ(result,
            "named: exit 1; ras2bmp: Pic.ras: Pic.bmp is also the input pic.BMP\n"
            "ras2bmp: pic.BMP: the output would replace the input\n"
            "both inputs kept\n"
            "-d: exit 1; ras2bmp: Pic.ras: ./Pic.bmp is also the input pic.BMP\n"
            "ras2bmp: pic.BMP: the output would replace the input\n"
            "both inputs kept\n");
}

TEST_F(Ras2BmpArchiveTest,
       ARerunWithNoClobberRemovesWhatAKilledRunLeftInFoldersItWritesNothingInto) {
  // On a disk without unnamed files (made so by a filter), a killed run
  // left a named temporary beside outputs that are all there already.
  const std::string a = Make("in/s/a.ras", 8, 8, 1);
  fs::create_directories(dir_.File("out/s"));
  WriteFile(dir_.File("out/s/a.bmp"), test::SavedBmpOf(a));
  const std::string stale = dir_.File("out/s/.tolvane-0123456789abcdef");
  const std::string young = dir_.File("out/s/.tolvane-fedcba9876543210");
  const Bytes bmp = test::SavedBmpOf(a);
  const Bytes part(bmp.begin(), bmp.begin() + 100);  // its header and a few rows
  WriteFile(stale, part);
  WriteFile(young, part);
  const timespec long_ago[2] = {{.tv_sec = 1000000000, .tv_nsec = 0},
                                {.tv_sec = 1000000000, .tv_nsec = 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), long_ago, 0), 0);
  const ProcessResult run = RunRas2BmpProcess(
      {"-r", "-n", "-d", "out", "in"},
      {.folder = dir_.path(), .prepare = [] { test::RefuseUnnamedTemporaries(); }});
  if (run.status == 125 && run.err.starts_with("cannot prepare")) {
    GTEST_SKIP() << run.err;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(fs::exists(stale)) << "the stale temporary stays";
  EXPECT_TRUE(fs::exists(young)) << "one of a run that may still live";
  EXPECT_EQ(ReadFile(dir_.File("out/s/a.bmp")), test::SavedBmpOf(a));
}

TEST_F(Ras2BmpArchiveTest, ThousandsOfJobsOnADiskWithoutUnnamedTemporariesConvertEveryFile) {
  // Every new file then needs a temporary name: on an exFAT disk where
  // this machine can mount one (slow enough, through FUSE, for many jobs to
  // hold a name at once), else on a disk made to refuse unnamed files.
  constexpr int kFiles = 2000;
  const auto outputs = MakeTree("tree", kFiles);
  const auto convert = [&](const std::string& out, const std::function<void()>& prepare) {
    const ProcessResult run = RunRas2BmpProcess({"-j", "2000", "-r", "-d", out, "tree"},
                                                {.folder = dir_.path(), .prepare = prepare});
    if (run.status == 125 && run.err.starts_with("cannot prepare")) {
      return "skip: " + run.err;
    }
    int whole = 0;
    for (const auto& [output, input] : outputs) {
      const std::string path = dir_.File(out + "/" + output);
      whole += fs::exists(path) && ReadFile(path) == test::SavedBmpOf(input) ? 1 : 0;
    }
    return "exit " + std::to_string(run.status) + ", " + std::to_string(whole) + " whole; " +
           run.err.substr(0, 300);
  };
  const std::string wanted = "exit 0, " + std::to_string(kFiles) + " whole; ";
  const std::string result = test::OnAnExfatDisk(dir_.path(), dir_.File("mnt"),
                                                 [&] { throw Error(convert("mnt/out", {})); });
  if (result.starts_with("skip: ")) {
    std::cout << "on exFAT: " << result << "; on a disk that refuses unnamed files instead\n";
    const std::string filtered = convert("out", [] { test::RefuseUnnamedTemporaries(); });
    if (filtered.starts_with("skip: ")) {
      GTEST_SKIP() << filtered.substr(6);
    }
    EXPECT_EQ(filtered, wanted);
  } else {
    EXPECT_EQ(result, wanted) << "on exFAT";
  }
}

}  // namespace
}  // namespace tolvane
