// ras2bmp as a process: where the terminal, the working folder, signals
// and limits matter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <filesystem>
#include <functional>
#include <map>

#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::RunRas2BmpProcess;
using test::WriteFile;

Bytes Picture(std::uint32_t seed) {
  return test::RandomRas(static_cast<std::uint16_t>(2 + seed % 5), 3, seed).file;
}

// A ras file of random pixels at `name` below `dir`, its folders made.
std::string MakePicture(const test::TempDir& dir, const std::string& name, std::uint32_t seed) {
  const std::string path = dir.File(name);
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, Picture(seed));
  return path;
}

class Ras2BmpProcessTest : public ::testing::Test {
 protected:
  std::string Make(const std::string& name, std::uint32_t seed) {
    return MakePicture(dir_, name, seed);
  }

  test::TempDir dir_;
};

TEST_F(Ras2BmpProcessTest, NothingButFailuresOnAStandardErrorThatIsNoTerminal) {
  Make("a.ras", 1);
  Make("b.ras", 2);
  const test::ProcessResult result =
      RunRas2BmpProcess({"a.ras", "b.ras", "missing.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: missing.ras: Cannot open file missing.ras\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(ReadFile(dir_.File("a.bmp")), test::SavedBmpOf(dir_.File("a.ras")));
  EXPECT_EQ(ReadFile(dir_.File("b.bmp")), test::SavedBmpOf(dir_.File("b.ras")));
}

TEST_F(Ras2BmpProcessTest, ProgressLineAndSummaryOnATerminal) {
  for (std::uint32_t i = 0; i < 3; ++i) {
    Make("scans/p" + std::to_string(i) + ".ras", i);
  }
  const test::ProcessResult result =
      test::RunRas2BmpOnTerminal({"-r", "-d", "out", "scans"}, dir_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("\rras2bmp: 0/3 files, 0 B of "), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("\rras2bmp: 3 converted, 0 skipped, 0 failed in "), std::string::npos)
      << result.err;
  for (std::uint32_t i = 0; i < 3; ++i) {
    const std::string name = std::string("p").append(std::to_string(i));
    EXPECT_EQ(ReadFile(dir_.File("out/" + name + ".bmp")),
              test::SavedBmpOf(dir_.File("scans/" + name + ".ras")));
  }
  // Quiet: the failures only, even on a terminal.
  const test::ProcessResult quiet =
      test::RunRas2BmpOnTerminal({"-q", "-d", "out2", "scans/p0.ras", "gone.ras"}, dir_.path());
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.err, "ras2bmp: gone.ras: Cannot open file gone.ras\r\n");
}

// Two inputs that would write one file, and outputs that are inputs: told
// apart by what the names reach, not by how they are spelt. (-o naming the
// input every way is SafeOutputTest's.)
TEST_F(Ras2BmpProcessTest, OutputsAreComparedByTheFilesTheyReach) {
  struct Case {
    std::string what;
    std::function<void(const test::TempDir&)> setup;
    std::vector<std::string> args;
    std::string err;
    std::map<std::string, std::string> converted;  // output: input
    std::vector<std::string> unchanged;
  };
  auto link = [](const char* to, const char* name) {
    return [=](const test::TempDir& dir) { fs::create_symlink(to, dir.File(name)); };
  };
  const std::vector<Case> cases = {
      {"letter case",
       {},
       {"t.ras", "t.RAS"},
       "ras2bmp: t.RAS: t.bmp is also the output of t.ras\n",
       {{"t.bmp", "t.ras"}},
       {}},
      {"spelling",
       {},
       {"t.ras", "./t.ras"},
       "ras2bmp: ./t.ras: ./t.bmp is also the output of t.ras\n",
       {{"t.bmp", "t.ras"}},
       {}},
      {"folder through a link",
       link("sub", "alias"),
       {"sub/p.ras", "alias/p.RAS"},
       "ras2bmp: alias/p.RAS: alias/p.bmp is also the output of sub/p.ras\n",
       {{"sub/p.bmp", "sub/p.ras"}},
       {}},
      {"one output folder",
       {},
       {"-d", "out", "a/x.ras", "b/x.ras"},
       "ras2bmp: b/x.ras: out/x.bmp is also the output of a/x.ras\n",
       {{"out/x.bmp", "a/x.ras"}},
       {}},
      {"a file and a walked folder",
       {},
       {"-r", "-d", "out", "a/x.ras", "b"},
       "ras2bmp: b/x.ras: out/x.bmp is also the output of a/x.ras\n",
       {{"out/x.bmp", "a/x.ras"}},
       {}},
      {"existing output with a second link",
       [](const test::TempDir& dir) {
         WriteFile(dir.File("t.bmp"), {'o', 'l', 'd'});
         fs::create_hard_link(dir.File("t.bmp"), dir.File("u.bmp"));
       },
       {"t.ras", "u.ras"},
       "ras2bmp: u.ras: u.bmp is also the output of t.ras\n",
       {{"t.bmp", "t.ras"}},
       {}},
      {"output is another input",
       link("b.ras", "a.bmp"),
       {"a.ras", "b.ras"},
       "ras2bmp: a.ras: a.bmp is also the input b.ras\n",
       {{"b.bmp", "b.ras"}},
       {"b.ras"}},
      {"an input refused for a clash is an input all the same",
       [](const test::TempDir& dir) { fs::copy_file(dir.File("b.ras"), dir.File("a.bmp")); },
       {"a.ras", "a.bmp"},
       "ras2bmp: a.bmp: a.bmp is also the output of a.ras\n"
       "ras2bmp: a.ras: a.bmp is also the input a.bmp\n",
       {},
       {"a.bmp"}},
      {"two outputs that are links to an input",
       [](const test::TempDir& dir) {
         fs::create_symlink("b.ras", dir.File("a.bmp"));
         fs::create_symlink("b.ras", dir.File("b.bmp"));
       },
       {"a.ras", "b.ras"},
       "ras2bmp: b.ras: b.bmp is also the output of a.ras\n"
       "ras2bmp: a.ras: a.bmp is also the input b.ras\n",
       {},
       {"b.ras"}},
      {"output is the file list",
       [](const test::TempDir& dir) {
         WriteFile(dir.File("a.bmp"), {'a', '.', 'r', 'a', 's'});
       },
       {"--files-from", "a.bmp"},
       "ras2bmp: a.ras: a.bmp is also the file list a.bmp\n",
       {},
       {"a.bmp"}},
      {"output is the input",
       {},
       {"x.bmp"},
       "ras2bmp: x.bmp: the output would replace the input\n",
       {},
       {"x.bmp"}},
  };
  for (const Case& c : cases) {
    const test::TempDir dir;
    std::uint32_t seed = 0;
    for (const char* input : {"t.ras", "t.RAS", "sub/p.ras", "sub/p.RAS", "a/x.ras", "b/x.ras",
                              "a.ras", "b.ras", "u.ras", "x.bmp"}) {
      MakePicture(dir, input, ++seed);
    }
    if (c.setup) {
      c.setup(dir);
    }
    std::map<std::string, Bytes> expected, kept;
    for (const auto& [output, input] : c.converted) {
      expected[output] = test::SavedBmpOf(dir.File(input));
    }
    for (const std::string& name : c.unchanged) {
      kept[name] = ReadFile(dir.File(name));
    }
    const test::ProcessResult result = RunRas2BmpProcess(c.args, {.folder = dir.path()});
    EXPECT_EQ(result.status, 1) << c.what;
    EXPECT_EQ(result.err, c.err) << c.what;
    for (const auto& [output, bytes] : expected) {
      EXPECT_EQ(ReadFile(dir.File(output)), bytes) << c.what << ": " << output;
    }
    for (const auto& [name, bytes] : kept) {
      EXPECT_EQ(ReadFile(dir.File(name)), bytes) << c.what << ": " << name;
    }
  }
}

TEST_F(Ras2BmpProcessTest, AListedInputRefusedForLeadingOutIsKeptAsAnInput) {
  Make("a.ras", 1);
  fs::create_directory(dir_.File("out"));
  WriteFile(dir_.File("out/a.bmp"), {'k', 'e', 'p', 't'});
  // The same file as a.ras's output, named through a way out of -d's folder.
  const std::string roundabout = "../" + fs::path(dir_.path()).filename().string() + "/out/a.bmp";
  const std::string list = "a.ras\n" + roundabout + "\n";
  WriteFile(dir_.File("list"), Bytes(list.begin(), list.end()));
  const test::ProcessResult result =
      RunRas2BmpProcess({"-d", "out", "--files-from", "list"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: " + roundabout +
                            ": the name leads out of the output folder with '..'\n" +
                            "ras2bmp: a.ras: out/a.bmp is also the input " + roundabout + "\n");
  EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), (Bytes{'k', 'e', 'p', 't'}));
}

TEST_F(Ras2BmpProcessTest, AFifoInputWithAnOutputFolderIsReadOnce) {
  // Planning must not open the FIFO: that would be the reader its writer
  // waits for, and the writer would find nobody left when the job comes.
  const Bytes picture = Picture(5);
  const std::string fifo = dir_.File("p.ras");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::atomic<pid_t> writer_thread{0};
  std::thread writer([&] {
    writer_thread = gettid();
    const int fd = open(fifo.c_str(), O_WRONLY);  // waits for a reader
    if (fd >= 0) {
      [[maybe_unused]] const ssize_t put = write(fd, picture.data(), picture.size());
      close(fd);
    }
  });
  // ras2bmp starts only once the writer waits in its open.
  bool waiting = false;
  for (int tries = 0; tries < 5000 && !waiting; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (const pid_t thread = writer_thread.load(); thread != 0) {
      std::ifstream syscall("/proc/self/task/" + std::to_string(thread) + "/syscall");
      std::string number;
      waiting = static_cast<bool>(syscall >> number) && number == std::to_string(SYS_openat);
    }
  }
  ASSERT_TRUE(waiting) << "the writer never waited in open";
  const test::ProcessResult result =
      RunRas2BmpProcess({"-d", "out", "p.ras"}, {.folder = dir_.path()});
  // A writer still waiting (the test has failed) is let go.
  const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  close(release);
  EXPECT_EQ(result.status, 0) << result.err;
  WriteFile(dir_.File("copy.ras"), picture);
  EXPECT_EQ(ReadFile(dir_.File("out/p.bmp")), test::SavedBmpOf(dir_.File("copy.ras")));
}

TEST_F(Ras2BmpProcessTest, ListFromStandardInputWithNulSeparatedNames) {
  const std::string spaced = Make("in/with space.ras", 1);
  const std::string newline = Make("in/new\nline.ras", 2);
  const std::string list = std::string("./in/with space.ras") + '\0' + "in/new\nline.ras" + '\0';
  const test::ProcessResult result = RunRas2BmpProcess({"--files-from", "-", "-0", "-d", "out"},
                                                       {.folder = dir_.path(), .input = list});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_.File("out/in/with space.bmp")), test::SavedBmpOf(spaced));
  EXPECT_EQ(ReadFile(dir_.File("out/in/new\nline.bmp")), test::SavedBmpOf(newline));
}

TEST_F(Ras2BmpProcessTest, AFileSizeLimitFailsThatFileAloneAndLeavesNothingBehind) {
  WriteFile(dir_.File("small.ras"), test::RandomRas(4, 4, 1).file);  // 66 + 32 bytes of BMP
  WriteFile(dir_.File("big.ras"), test::RandomRas(64, 64, 2).file);  // 66 + 8192
  const test::ProcessResult result = RunRas2BmpProcess(
      {"-j", "1", "big.ras", "small.ras"}, {.folder = dir_.path(), .file_size_limit = 4096});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: big.ras: Stream write error\n");
  EXPECT_EQ(ReadFile(dir_.File("small.bmp")), test::SavedBmpOf(dir_.File("small.ras")));
  auto names = dir_.Names();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"big.ras", "small.bmp", "small.ras"}));
}

TEST_F(Ras2BmpProcessTest, StandardInputAndOutput) {
  // (-o - alone, into pipes and files, is SafeOutputTest's.)
  const std::string picture = Make("in.ras", 7);
  const Bytes ras = ReadFile(picture);
  const Bytes bmp = test::SavedBmpOf(picture);
  const std::string fed(ras.begin(), ras.end());
  const std::string expected(bmp.begin(), bmp.end());
  WriteFile(dir_.File("-"), ras);  // a file named "-" is reached as ./-
  struct Case {
    std::vector<std::string> args;
    bool feeds_stdin;
    std::string file;  // the output file, or "" for standard output
  };
  const std::vector<Case> cases = {
      {{"-", "-o", "from-stdin.bmp"}, true, "from-stdin.bmp"},
      {{"-", "-o", "-"}, true, ""},
      {{"./-"}, false, "-.bmp"},
  };
  for (const Case& c : cases) {
    const test::ProcessResult result = RunRas2BmpProcess(
        c.args, {.folder = dir_.path(), .input = c.feeds_stdin ? fed : std::string()});
    const std::string what = testing::PrintToString(c.args);
    EXPECT_EQ(result.status, 0) << what << ": " << result.err;
    EXPECT_EQ(result.err, "") << what;
    if (c.file.empty()) {
      EXPECT_TRUE(result.out == expected) << what;
    } else {
      EXPECT_EQ(result.out, "") << what;
      EXPECT_EQ(ReadFile(dir_.File(c.file)), bmp) << what;
    }
  }
}

TEST_F(Ras2BmpProcessTest, APipeWithNoReaderFailsThatFileWithoutEndingTheProcess) {
  Make("in.ras", 3);
  const test::ProcessResult result =
      RunRas2BmpProcess({"in.ras", "-o", "-"}, {.folder = dir_.path(), .stdout_reader_gone = true});
  EXPECT_EQ(result.status, 1);  // not 128 + SIGPIPE
  EXPECT_EQ(result.err, "ras2bmp: in.ras: Stream write error\n");
}

TEST_F(Ras2BmpProcessTest, AnEmptyPictureIsReportedAndTouchesNoFile) {
  Make("good.ras", 1);
  WriteFile(dir_.File("empty.ras"), {});
  WriteFile(dir_.File("flat.ras"), test::MakeRas(5, 0, 3, {}));  // 5 x 0
  const Bytes kept = {'k', 'e', 'p', 't'};
  WriteFile(dir_.File("empty.bmp"), kept);
  const test::ProcessResult result =
      RunRas2BmpProcess({"-j", "1", "empty.ras", "good.ras", "flat.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "ras2bmp: empty.ras: the file is empty\n"
            "ras2bmp: flat.ras: the picture is empty (5 × 0); nothing written\n");
  EXPECT_EQ(ReadFile(dir_.File("empty.bmp")), kept);
  EXPECT_FALSE(fs::exists(dir_.File("flat.bmp")));
  EXPECT_EQ(ReadFile(dir_.File("good.bmp")), test::SavedBmpOf(dir_.File("good.ras")));
}

}  // namespace
}  // namespace tolvane
