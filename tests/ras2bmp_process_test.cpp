// ras2bmp as a process: where the terminal, the working folder, signals
// and limits matter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "child_process.h"
#include "cli/batch_run.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "resident_memory.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::RunRas2BmpProcess;
using test::WriteFile;

// The width comes from the seed as 2 + seed % 5, so it runs from 2 to 6 with a height of 3: seed 1
// gives 3 x 3, seed 7 gives 4 x 3. Two files with neighbouring seeds differ in size as well as in
// pixels, so a picture written under the wrong name cannot pass for the right one.
Bytes Picture(std::uint32_t seed) {
  return test::RandomRas(static_cast<std::uint16_t>(2 + seed % 5), 3, seed).file;
}

// A ras file of random pixels at `name` below `dir`, its folders made.
std::string MakePicture(const test::TempDir& dir, const std::string& name, std::uint32_t seed) {
  const std::string path = dir.File(name);
  // For a plain name such as a.ras the parent is the temporary folder itself; create_directories
  // accepts a folder that already exists, so both shapes of name go the same way.
  fs::create_directories(fs::path(path).parent_path());
  WriteFile(path, Picture(seed));
  return path;
}

// GoogleTest builds a new fixture object for each test, so every test starts with a dir_ of its
// own, and files left by one cannot be seen by another.
class Ras2BmpProcessTest : public ::testing::Test {
 protected:
  // Returns the full path, which the test process needs to read the file back. The command lines
  // use the name relative to dir_ instead, because the child runs with that folder as its working
  // folder and its messages repeat names as they were given.
  std::string Make(const std::string& name, std::uint32_t seed) {
    return MakePicture(dir_, name, seed);
  }

  test::TempDir dir_;
};

// Standard error is a pipe here. The whole text is compared, so a progress line or a summary would
// fail the test just as a missing error line would. The failure of the third input must leave the
// two conversions before it intact.
TEST_F(Ras2BmpProcessTest, NothingButFailuresOnAStandardErrorThatIsNoTerminal) {
  Make("a.ras", 1);
  Make("b.ras", 2);
  const test::ProcessResult result =
      RunRas2BmpProcess({"a.ras", "b.ras", "missing.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "ras2bmp: missing.ras: Cannot open file missing.ras: No such file or directory\n");
  EXPECT_EQ(result.out, "");
  // The expected bytes are derived from the input rather than stored in the test, which is how
  // nearly all the tests below judge an output.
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
  // The progress line is drawn over itself, so it starts with a carriage return. The search stops
  // before the byte total, and the one for the summary stops before the time taken, since neither
  // is fixed by the test.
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
  // The line ends in \r\n although the program writes \n: the terminal turns each newline into the
  // pair on its way out.
  EXPECT_EQ(quiet.err,
            "ras2bmp: gone.ras: Cannot open file gone.ras: No such file or directory\r\n");
}

// Two inputs that would write one file, and outputs that are inputs: told
// apart by what the names reach, not by how they are spelt. (-o naming the
// input every way is SafeOutputTest's.)
TEST_F(Ras2BmpProcessTest, OutputsAreComparedByTheFilesTheyReach) {
  // One command line with the state it starts from and the state it must leave. `setup` runs after
  // the common inputs are made, and may be empty; `converted` and `unchanged` name files relative
  // to the case's own folder.
  struct Case {
    std::string what;
    std::function<void(const test::TempDir&)> setup;
    std::vector<std::string> args;
    std::string err;
    std::map<std::string, std::string> converted;  // output: input
    std::vector<std::string> unchanged;
  };
  // Makes a setup step that puts a symbolic link called `name` in the case's folder. Both pointers
  // are captured by value, which holds because they point to string literals. The link keeps `to`
  // as text, so "b.ras" is looked up from the folder the link lies in.
  auto link = [](const char* to, const char* name) {
    return [=](const test::TempDir& dir) { fs::create_symlink(to, dir.File(name)); };
  };
  // In each case at least one input is refused, so the loop below can expect status 1 throughout.
  // Where two inputs compete for one output, the one named first on the command line is converted
  // and the later one gets the error line.
  const std::vector<Case> cases = {
      {"letter case",
       {},
       {"t.ras", "t.RAS"},
       "ras2bmp: t.RAS: t.bmp is also the output of t.ras\n",
       {{"t.bmp", "t.ras"}},
       {}},
      {"spelling",
       {},
       {"t.ras", "./t.RAS"},
       "ras2bmp: ./t.RAS: ./t.bmp is also the output of t.ras\n",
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
         // t.bmp and u.bmp become two names of one existing file, so the names differ but the file
         // they reach is the same. With one job t.ras comes first, which settles that u.ras is the
         // one refused.
         WriteFile(dir.File("t.bmp"), {'o', 'l', 'd'});
         fs::create_hard_link(dir.File("t.bmp"), dir.File("u.bmp"));
       },
       {"-j", "1", "t.ras", "u.ras"},
       "ras2bmp: u.ras: u.bmp is also the output of another input\n",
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
         // Both outputs lead to b.ras by way of links. For a.ras that is somebody else's input,
         // for b.ras its own, hence two different messages, and b.ras has to keep its bytes.
         fs::create_symlink("b.ras", dir.File("a.bmp"));
         fs::create_symlink("b.ras", dir.File("b.bmp"));
       },
       {"-j", "1", "a.ras", "b.ras"},
       "ras2bmp: a.ras: a.bmp is also the input b.ras\n"
       "ras2bmp: b.ras: the output would replace the input\n",
       {},
       {"b.ras"}},
      {"output is the file list",
       [](const test::TempDir& dir) {
         // The five bytes spell a.ras with no newline at the end, so the file is a list of one
         // name. The output of that one input would be the list itself.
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
    // A folder for this case alone: the cases share names such as t.bmp and out/x.bmp, and an
    // output left by an earlier case would change the next one's clashes.
    const test::TempDir dir;
    std::uint32_t seed = 0;
    // Every case gets all ten inputs, whether its command names them or not. The seeds run from 1
    // to 10, so t.ras and t.RAS hold different pictures and the check of the bytes tells which of
    // the two was converted.
    for (const char* input : {"t.ras", "t.RAS", "sub/p.ras", "sub/p.RAS", "a/x.ras", "b/x.ras",
                              "a.ras", "b.ras", "u.ras", "x.bmp"}) {
      MakePicture(dir, input, ++seed);
    }
    if (c.setup) {
      c.setup(dir);
    }
    std::map<std::string, Bytes> expected, kept;
    // Worked out before the run, while the inputs are known to be whole. Were it done afterwards,
    // a run that wrote through a link into b.ras would also change what is expected of b.bmp.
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
      // The error text alone does not prove that the right input won; for "one output folder"
      // these bytes show that out/x.bmp came from a/x.ras and not from b/x.ras.
      EXPECT_EQ(ReadFile(dir.File(output)), bytes) << c.what << ": " << output;
    }
    for (const auto& [name, bytes] : kept) {
      EXPECT_EQ(ReadFile(dir.File(name)), bytes) << c.what << ": " << name;
    }
  }
}

// An input can be refused for its name and still count when outputs are checked against inputs. If
// the refused name were dropped from that check, converting a.ras would overwrite out/a.bmp, a
// file the user had listed as an input.
TEST_F(Ras2BmpProcessTest, AListedInputRefusedForLeadingOutIsKeptAsAnInput) {
  Make("a.ras", 1);
  fs::create_directory(dir_.File("out"));
  WriteFile(dir_.File("out/a.bmp"), {'k', 'e', 'p', 't'});
  // The same file as a.ras's output, named through a way out of -d's folder.
  const std::string roundabout = "../" + fs::path(dir_.path()).filename().string() + "/out/a.bmp";
  // For a temporary folder /tmp/x the list holds a.ras and ../x/out/a.bmp. The second line climbs
  // out of the working folder and comes back in, so it reaches an existing file inside out under a
  // name that leads out.
  const std::string list = "a.ras\n" + roundabout + "\n";
  WriteFile(dir_.File("list"), Bytes(list.begin(), list.end()));
  const test::ProcessResult result =
      RunRas2BmpProcess({"-d", "out", "--files-from", "list"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: " + roundabout +
                            ": the name leads out of the output folder with '..'\n" +
                            "ras2bmp: a.ras: out/a.bmp is also the input " + roundabout + "\n");
  // Neither line of the list may have touched the file: the first was refused because of the
  // clash, the second because of its name.
  EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), (Bytes{'k', 'e', 'p', 't'}));
}

TEST_F(Ras2BmpProcessTest, AFifoInputWithAnOutputFolderIsReadOnce) {
  // Planning must not open the FIFO: that would be the reader its writer
  // waits for, and the writer would find nobody left when the job comes.
  const Bytes picture = Picture(5);
  // The FIFO has the name of an ordinary input, so from the command line alone nothing tells it
  // apart from a file.
  const std::string fifo = dir_.File("p.ras");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The writer's thread id, published before it opens the FIFO so that the main thread can look it
  // up in /proc. Zero means that the thread has not got that far.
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
  // Polls once a millisecond for up to 5000 tries, about five seconds. The first field of
  // /proc/self/task/TID/syscall is the number of the call the thread is blocked in, or the word
  // "running" when it is not blocked, so the loop ends once the writer sits in openat, the call
  // that open makes.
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
  // The descriptor opened just above is a reader too, and with O_NONBLOCK that open does not wait
  // for a writer. A writer still blocked is thereby let go and the join can end.
  writer.join();
  // Closed after the join, not before: while this reading end is open, a late write by the writer
  // finds a reader and cannot raise SIGPIPE in the test process.
  close(release);
  EXPECT_EQ(result.status, 0) << result.err;
  // What passed through the FIFO cannot be read a second time, so the same bytes go into a regular
  // file from which the expected BMP is made.
  WriteFile(dir_.File("copy.ras"), picture);
  EXPECT_EQ(ReadFile(dir_.File("out/p.bmp")), test::SavedBmpOf(dir_.File("copy.ras")));
}

// With names ended by NUL, a space or a newline is an ordinary character. Read line by line, the
// second name would fall apart into in/new and line.ras.
TEST_F(Ras2BmpProcessTest, ListFromStandardInputWithNulSeparatedNames) {
  const std::string spaced = Make("in/with space.ras", 1);
  const std::string newline = Make("in/new\nline.ras", 2);
  // The NULs are appended as single characters, since a string literal would be cut at its first
  // NUL when turned into a std::string. The leading ./ of the first name does not appear in its
  // output, which lands in out/in like the second one's.
  const std::string list = std::string("./in/with space.ras") + '\0' + "in/new\nline.ras" + '\0';
  const test::ProcessResult result = RunRas2BmpProcess({"--files-from", "-", "-0", "-d", "out"},
                                                       {.folder = dir_.path(), .input = list});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(ReadFile(dir_.File("out/in/with space.bmp")), test::SavedBmpOf(spaced));
  EXPECT_EQ(ReadFile(dir_.File("out/in/new\nline.bmp")), test::SavedBmpOf(newline));
}

// big.bmp would take 66 + 64 * 64 * 2 = 8258 bytes, over the limit of 4096, while small.bmp takes
// 98. Passing the limit raises SIGXFSZ, which ends a process by default, so status 1 and a
// finished small.bmp also show that the run outlived the signal.
TEST_F(Ras2BmpProcessTest, AFileSizeLimitFailsThatFileAloneAndLeavesNothingBehind) {
  WriteFile(dir_.File("small.ras"), test::RandomRas(4, 4, 1).file);  // 66 + 32 bytes of BMP
  WriteFile(dir_.File("big.ras"), test::RandomRas(64, 64, 2).file);  // 66 + 8192
  const test::ProcessResult result = RunRas2BmpProcess(
      {"-j", "1", "big.ras", "small.ras"}, {.folder = dir_.path(), .file_size_limit = 4096});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: big.ras: Stream write error on big.bmp: File too large\n");
  EXPECT_EQ(ReadFile(dir_.File("small.bmp")), test::SavedBmpOf(dir_.File("small.ras")));
  auto names = dir_.Names();
  std::sort(names.begin(), names.end());
  // The full list of names rules out both a partial big.bmp and a temporary under some other name.
  // It is sorted first so that the order in which a folder lists its names does not matter.
  EXPECT_EQ(names, (std::vector<std::string>{"big.ras", "small.bmp", "small.ras"}));
}

// The argument "-" stands for a stream on either side, while the same name spelt ./- is an
// ordinary file and gets an ordinary output beside it, called -.bmp.
TEST_F(Ras2BmpProcessTest, StandardInputAndOutput) {
  // (-o - alone, into pipes and files, is SafeOutputTest's.)
  const std::string picture = Make("in.ras", 7);
  const Bytes ras = ReadFile(picture);
  const Bytes bmp = test::SavedBmpOf(picture);
  const std::string fed(ras.begin(), ras.end());
  const std::string expected(bmp.begin(), bmp.end());
  WriteFile(dir_.File("-"), ras);  // a file named "-" is reached as ./-
  struct Case {
    // One way of naming the input and the output. `feeds_stdin` says whether the child is sent the
    // picture; where it is false, standard input ends at once with nothing in it, so the picture
    // can have come only from the file.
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
      // Compared inside EXPECT_TRUE, so a mismatch prints the arguments and not two strings of
      // binary data.
      EXPECT_TRUE(result.out == expected) << what;
    } else {
      // When the picture goes to a file, standard output must stay empty; a stray byte there would
      // spoil a pipeline.
      EXPECT_EQ(result.out, "") << what;
      EXPECT_EQ(ReadFile(dir_.File(c.file)), bmp) << what;
    }
  }
}

// Writing to a pipe without a reader raises SIGPIPE, whose default is to end the process with no
// message. The test wants the write to fail with an error instead, so that the input is reported
// by name like any other failure.
TEST_F(Ras2BmpProcessTest, APipeWithNoReaderFailsThatFileWithoutEndingTheProcess) {
  Make("in.ras", 3);
  const test::ProcessResult result =
      RunRas2BmpProcess({"in.ras", "-o", "-"}, {.folder = dir_.path(), .stdout_reader_gone = true});
  EXPECT_EQ(result.status, 1);  // not 128 + SIGPIPE
  EXPECT_EQ(result.err, "ras2bmp: in.ras: Stream write error on standard output: Broken pipe\n");
}

// Two kinds of empty: a file of no bytes, and a well-formed header that declares a height of 0.
// good.ras stands between them to show that the run goes on after a failure, and one job keeps the
// two messages in the order of the inputs.
TEST_F(Ras2BmpProcessTest, AnEmptyPictureIsReportedAndTouchesNoFile) {
  Make("good.ras", 1);
  WriteFile(dir_.File("empty.ras"), {});
  WriteFile(dir_.File("flat.ras"), test::MakeRas(5, 0, 3, {}));  // 5 x 0
  const Bytes kept = {'k', 'e', 'p', 't'};
  // An older output is already at the name empty.ras would write to. The failed conversion must
  // leave it as it was, neither emptied nor removed.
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

// Every file below `folder` with its bytes, links as the text they hold.
std::map<std::string, Bytes> Contents(const std::string& folder) {
  // Keys are names relative to `folder`, so snapshots taken before and after a run compare
  // directly. Empty folders leave no entry, and the iterator does not walk into linked folders.
  std::map<std::string, Bytes> contents;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    // Links are tested first because is_regular_file follows them: a link to a file would
    // otherwise be recorded with the bytes of its target, and swapping a file for such a link
    // would go unnoticed.
    if (entry.is_symlink()) {
      const std::string target = fs::read_symlink(entry.path()).string();
      contents[name] = Bytes(target.begin(), target.end());
    } else if (entry.is_regular_file()) {
      contents[name] = ReadFile(entry.path().string());
    }
  }
  return contents;
}

// Swaps the folder for a link to `target`, keeping the folder under a new name.
void SwapForLink(const std::string& folder, const std::string& target) {
  // The rename has to come first, since a link cannot be made at a name that is taken. A process
  // that already has the folder open goes on reaching the same folder, now named with .away, while
  // one that looks the path up again ends in `target`.
  fs::rename(folder, folder + ".away");
  fs::create_directory_symlink(target, folder);
}

// The rule under test is that a run works in the folders it has opened and does not look their
// paths up again. Each case swaps a folder for a link to "outside" at a chosen moment; files must
// land in the folder that was moved away, and "outside" must stay as it was.
TEST_F(Ras2BmpProcessTest, AFolderSwappedForALinkMidRunLeadsNowhereOutside) {
  struct Case {
    std::string what;
    std::vector<std::string> args;
    std::string moment;
    int pauses;           // the one at which the folder is swapped
    std::string swapped;  // the folder swapped for a link to "outside"
    // Where the run's files land, in the folders it opened: output, input.
    std::map<std::string, std::string> written;
  };
  // The names under tree sort as a.ras, b, zsub, and one job works through them in turn. In the
  // last case that makes the third hold the naming of x.bmp, after the outputs of a.ras and
  // secret.ras.
  const std::vector<Case> cases = {
      {"a walked folder, between the plan and its job",
       {"-j", "1", "-r", "tree"},
       "before-name",
       1,
       "tree/zsub",
       {{"tree/zsub.away/x.bmp", "tree/zsub/x.ras"}}},
      {"a walked folder, while the walk reads it",
       {"-j", "1", "-r", "tree"},
       "folder-listed",
       2,
       "tree/b",
       {{"tree/b.away/c/secret.bmp", "tree/b/c/secret.ras"}}},
      // Swapped as x.bmp is about to be named in it; y.bmp's job comes later.
      {"an output folder the run made",
       {"-j", "1", "-r", "-d", "out", "tree"},
       "before-name",
       3,
       "out/zsub",
       {{"out/zsub.away/x.bmp", "tree/zsub/x.ras"}, {"out/zsub.away/y.bmp", "tree/zsub/y.ras"}}},
  };
  for (const Case& c : cases) {
    const test::TempDir dir;
    std::uint32_t seed = 0;
    for (const char* name : {"tree/a.ras", "tree/b/c/secret.ras", "tree/zsub/x.ras",
                             "tree/zsub/y.ras", "outside/x.ras", "outside/c/secret.ras"}) {
      MakePicture(dir, name, ++seed);
    }
    // Files with the names the run would write if it followed the link. An overwrite would replace
    // these six bytes, which the comparison of the snapshots then shows.
    WriteFile(dir.File("outside/x.bmp"), {'s', 'e', 'c', 'r', 'e', 't'});
    WriteFile(dir.File("outside/c/secret.bmp"), {'s', 'e', 'c', 'r', 'e', 't'});
    std::map<std::string, Bytes> expected;
    // The expected bytes must be made before the swap: afterwards the path tree/zsub/x.ras leads
    // to outside/x.ras, a picture from another seed.
    for (const auto& [output, input] : c.written) {
      expected[output] = test::SavedBmpOf(dir.File(input));
    }
    const auto outside = Contents(dir.File("outside"));
    // Declared before `run`, and so destroyed after it: if an assertion leaves the loop early, the
    // held process is killed before its pause point goes away.
    test::PausePoint pause(dir.File("pause"), c.moment);
    test::Ras2BmpProcess run(c.args, {.folder = dir.path(), .environment = {pause.Environment()}});
    // Lets the earlier holds go, one fewer than `pauses`: with 3, two are released here and the
    // third, awaited below, is where the swap takes place.
    for (int i = 1; i < c.pauses; ++i) {
      ASSERT_TRUE(pause.Reached()) << c.what;
      pause.Release();
    }
    ASSERT_TRUE(pause.Reached()) << c.what;
    SwapForLink(dir.File(c.swapped), dir.File("outside"));
    // Comes after the swap and before Finish. The process must not move on until the link is in
    // place, and Finish would otherwise wait for a process that is still held.
    pause.ReleaseForGood();
    const test::ProcessResult result = run.Finish();
    EXPECT_EQ(result.status, 0) << c.what << ": " << result.err;
    // Covers reading as well as writing: if the run had taken its inputs from "outside", the
    // pictures checked next would have the wrong bytes, and if it had written there, the snapshots
    // would differ.
    EXPECT_EQ(Contents(dir.File("outside")), outside) << c.what;
    for (const auto& [output, bytes] : expected) {
      EXPECT_EQ(ReadFile(dir.File(output)), bytes) << c.what << ": " << output;
    }
  }
}

// Two runs can share an output folder, and one may remove it as empty while the other holds an
// unfinished file in it. The job still has to succeed, silently, by making out/x again and putting
// the file there.
TEST_F(Ras2BmpProcessTest, AJobMakesItsOutputFolderAgainWhenAnotherRunRemovedIt) {
  const std::string one = Make("tree/x/1.ras", 1);
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess run({"-r", "-d", "out", "tree"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());  // out/x made and open; the new file has no name yet
  // Another run ends, and takes the folder away while it looks empty.
  if (rmdir(dir_.File("out/x").c_str()) != 0) {
    // rmdir refuses a folder that holds a name, so this branch is taken where the unfinished file
    // is already visible in out/x. The job has to be let go before Finish, or the child would stay
    // held.
    pause.ReleaseForGood();
    run.Finish();
    GTEST_SKIP() << "this file system gives every new file a name at once";
  }
  pause.ReleaseForGood();
  const test::ProcessResult result = run.Finish();
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(dir_.File("out/x/1.bmp")), test::SavedBmpOf(one));
}

// Fifteen jobs under a limit of 20 descriptors, three of which are the standard streams. An input
// and an output for every job would already need 30, so the run has to fit its jobs and its open
// folders to the limit rather than fail files.
TEST_F(Ras2BmpProcessTest, JobsAndOpenFoldersFitTheLimitOnOpenFiles) {
  std::map<std::string, std::string> expected;
  for (std::uint32_t i = 0; i < 120; ++i) {
    // Spreads the 120 files over 12 folders by i % 12: number 15 becomes t/d3/f15.
    const std::string name = "t/d" + std::to_string(i % 12) + "/f" + std::to_string(i);
    expected[name + ".bmp"] = Make(name + ".ras", i);
  }
  const test::ProcessResult result = RunRas2BmpProcess(
      {"-j", "15", "-r", "-d", "out", "t"}, {.folder = dir_.path(), .open_files_limit = 20});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  for (const auto& [output, input] : expected) {
    // substr(2) drops the leading "t/", because outputs lie below out by their place inside the
    // walked folder: t/d3/f15.ras is written to out/d3/f15.bmp.
    EXPECT_EQ(ReadFile(dir_.File("out/" + output.substr(2))), test::SavedBmpOf(input)) << output;
  }
}

// It is not fixed which inputs fail, so the test checks what must hold for any of them: an output
// that exists is exact, and an input without one is named in an error line. It runs on a terminal
// because the summary it looks for is not printed into a pipe.
TEST_F(Ras2BmpProcessTest, AllocationsThatFailReportTheirFilesAndNeverAbort) {
  std::vector<std::string> inputs;
  for (std::uint32_t i = 0; i < 40; ++i) {
    inputs.push_back("in/p" + std::to_string(i) + ".ras");
    Make(inputs.back(), i);
  }
  for (const char* every : {"3", "7", "50"}) {
    // A folder for each number, so that a picture converted in an earlier round is not taken for
    // an output of this one.
    const std::string out = std::string("out") + every;
    const test::ProcessResult result =
        test::RunRas2BmpOnTerminal({"-j", "4", "-r", "-d", out, "in"}, dir_.path(),
                                   {std::string("TOLVANE_TEST_FAIL_ALLOCATIONS=") + every});
    // An end by signal is reported as 128 plus the signal, so an abort would show as 134. Status 0
    // and 1 are the two ends allowed here.
    EXPECT_LE(result.status, 1) << every << ": " << result.err;  // no abort, no crash
    std::size_t failed = 0;
    for (const std::string& input : inputs) {
      const std::string name = fs::path(input).stem().string();
      const std::string output = dir_.File(out + "/" + name + ".bmp");
      if (fs::exists(output)) {
        EXPECT_EQ(ReadFile(output), test::SavedBmpOf(dir_.File(input))) << every << ": " << name;
      } else {
        ++failed;
        // The search includes the suffix and the colon, so the line for in/p11.ras does not count
        // for in/p1.ras.
        EXPECT_NE(result.err.find(input + ": "), std::string::npos)
            << every << ": " << name << " failed without a word:\n"
            << result.err;
      }
    }
    EXPECT_NE(result.err.find(" failed in "), std::string::npos) << every << ": " << result.err;
    // Ties the exit status to what was found on disk: one missing output demands status 1, none
    // demands 0.
    EXPECT_EQ(result.status, failed == 0 ? 0 : 1) << every << ": " << result.err;
  }
}

// The check has to look at where a name leads and not at its spelling, since the three paths reach
// the same terminal as "-" does. Status 2 with the hint about --help marks it as a wrong command
// line, unlike the status 1 of a file that failed.
TEST_F(Ras2BmpProcessTest, NoPictureIsWrittenToATerminal) {
  Make("in.ras", 1);
  // "-" and the other names that lead to standard output's own terminal.
  for (const char* output : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    const test::ProcessResult result =
        test::RunRas2BmpOnTerminal({"in.ras", "-o", output}, dir_.path());
    EXPECT_EQ(result.status, 2) << output;
    EXPECT_EQ(result.err,
              "ras2bmp: standard output is a terminal: the picture is not written to it (send it "
              "into a pipe or a file)\r\nTry 'ras2bmp --help' for more information.\r\n")
        << output;
  }
  // Any other file is written, terminal or not.
  const test::ProcessResult result =
      test::RunRas2BmpOnTerminal({"-q", "in.ras", "-o", "out.bmp"}, dir_.path());
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFile(dir_.File("out.bmp")), test::SavedBmpOf(dir_.File("in.ras")));
}

// One job takes the inputs in order: a.bmp is let through, the signal comes while b.bmp waits for
// its name, and missing.ras is not reached. That is why the summary counts 1 converted and 0
// failed although an input does not exist.
TEST_F(Ras2BmpProcessTest, AnEndingSignalOnATerminalEndsWithASummaryAndAHint) {
  Make("a.ras", 1);
  Make("b.ras", 2);
  test::PausePoint pause(dir_.File("pause"));
  const test::ProcessResult result =
      test::RunRas2BmpOnTerminal({"-j", "1", "a.ras", "b.ras", "missing.ras"}, dir_.path(),
                                 {pause.Environment()}, [&](pid_t child) {
                                   if (pause.Reached()) {  // a.bmp
                                     pause.Release();
                                   }
                                   if (pause.Reached()) {  // b.bmp
                                     // The signal is sent while the job is still held and the
                                     // release follows it. In the other order b.bmp could get its
                                     // name before the signal arrived.
                                     kill(child, SIGINT);
                                     pause.ReleaseForGood();
                                   }
                                 });
  // 128 + 2 = 130. The later checks separate the file that was finished, which stays, from the one
  // interrupted before it was named, which must not appear.
  EXPECT_EQ(result.status, 128 + SIGINT);
  const std::string end = result.err.substr(result.err.rfind('\r'));
  EXPECT_NE(result.err.find("\rras2bmp: 1 converted, 0 skipped, 0 failed in "), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("s\r\nras2bmp: interrupted; run the same command again with -n to "
                            "convert the rest\r\n"),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::exists(dir_.File("a.bmp")));
  EXPECT_FALSE(fs::exists(dir_.File("b.bmp")));
}

// Jobs on several threads open their files in descriptor tables of their
// own; the signal's handler, on a thread of the shared table, must still
// find the folder of each job's named temporary.
TEST_F(Ras2BmpProcessTest, AnEndingSignalRemovesTheNamedTemporariesOfEveryJob) {
  for (const char* name : {"a.ras", "b.ras", "c.ras", "d.ras", "e.ras", "f.ras", "g.ras"}) {
    // The letter serves as the seed, 97 for a.ras up to 103 for g.ras, so the seven pictures are
    // all different.
    Make(std::string("in/") + name, static_cast<std::uint32_t>(name[0]));
  }
  for (const int signal : {SIGTERM, SIGINT}) {
    fs::remove_all(dir_.File("out"));
    fs::create_directory(dir_.File("out"));  // the run's end must not remove it
    // Holds a job after its rows are written and before its output is in place, the stage at which
    // a temporary with a visible name exists.
    test::PausePoint pause(dir_.File("pause"), "rows-written");
    test::Ras2BmpProcess run({"-j", "3", "-r", "-d", "out", "in"},
                             {.folder = dir_.path(),
                              .environment = {pause.Environment()},
                              .prepare = [] { test::RefuseUnnamedTemporaries(); }});
    // No hold can also mean that the child did not start as ras2bmp. Finish then tells the two
    // apart: status 125 with the text of a failed preparation skips the test, and anything else is
    // a real failure.
    if (!pause.Reached()) {
      const test::ProcessResult result = run.Finish();
      if (result.status == 125 && result.err.starts_with("cannot prepare")) {
        GTEST_SKIP() << result.err;
      }
      FAIL() << "no job wrote its rows: " << result.err;
    }
    const std::vector<std::string> held = test::NamesIn(dir_.File("out"));
    // Makes sure there is something to clean up. Without a temporary present at this point,
    // finding none after the signal would prove nothing.
    ASSERT_TRUE(std::any_of(held.begin(), held.end(), [](const std::string& name) {
      return name.starts_with(".tolvane-");
    })) << "a temporary under its name while the job is held";
    kill(run.Pid(), signal);
    pause.ReleaseForGood();
    const test::ProcessResult result = run.Finish();
    // `signal` is set when the process was ended by the signal itself, so a handler that cleaned
    // up and then exited with a status of its own would not pass.
    EXPECT_EQ(result.signal, signal) << result.err;
    {
      // Jobs that had finished before the signal may leave outputs, and these must be complete.
      // The first letter leads back to the input: a.bmp is compared with the picture made from
      // in/a.ras.
      for (const std::string& name : test::NamesIn(dir_.File("out"))) {
        EXPECT_FALSE(name.starts_with(".tolvane-")) << "left behind: " << name;
        EXPECT_EQ(ReadFile(dir_.File("out/" + name)),
                  test::SavedBmpOf(dir_.File("in/" + name.substr(0, 1) + ".ras")))
            << name;
      }
    }
  }
}

// Where the system will not give a thread a descriptor table of its own,
// or bring a descriptor over into one, the jobs share the process's.
TEST_F(Ras2BmpProcessTest, JobsConvertEveryFileWhereThreadsCannotHaveTablesOfTheirOwn) {
  // Forty files over seven folders, for example d5/f12 for i = 12, so that four jobs often change
  // from one folder to another.
  std::vector<std::string> names;  // without the suffix
  for (int i = 0; i < 40; ++i) {
    names.push_back(
        std::string("d").append(std::to_string(i % 7)).append("/f").append(std::to_string(i)));
    Make("in/" + names.back() + ".ras", static_cast<std::uint32_t>(i));
  }
  // Two ways in which the system can refuse, and a run with nothing refused for comparison. All
  // three must give the same files, since falling back to the shared table is not an error and
  // needs no message.
  for (const auto& [what, refuse] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"pidfd_getfd refused", [] { test::RefuseImportingDescriptors(); }},
           {"unshare refused", [] { test::RefuseUnsharing(); }},
           {"allowed", [] {}}}) {
    // Clears the outputs of the previous round; otherwise a round that wrote nothing would pass on
    // the files of the one before.
    fs::remove_all(dir_.File("out"));
    const test::ProcessResult result = test::RunRas2BmpProcess(
        {"-j", "4", "-r", "-d", "out", "in"}, {.folder = dir_.path(), .prepare = refuse});
    if (result.status == 125 && result.err.starts_with("cannot prepare")) {
      GTEST_SKIP() << result.err;
    }
    EXPECT_EQ(result.status, 0) << what << ": " << result.err;
    for (const std::string& name : names) {
      EXPECT_EQ(ReadFile(dir_.File("out/" + name + ".bmp")),
                test::SavedBmpOf(dir_.File("in/" + name + ".ras")))
          << what << ": " << name;
    }
  }
}

// The same path reached by two arguments is one input, not two inputs fighting over one output. If
// it were counted twice, the second would be reported as a clash and the run would end with status
// 1.
TEST_F(Ras2BmpProcessTest, AFileReachedTwiceIsOneInput) {
  const std::string deep = Make("tree/a/x.ras", 1);
  const std::string top = Make("tree/t.ras", 2);
  // The first command reaches tree/a/x.ras by walking tree and again by walking tree/a; the second
  // spells one file in two ways. Without -d the outputs lie beside their inputs.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "tree", "tree/a"}, {"tree/t.ras", "./tree//t.ras"}}) {
    const test::ProcessResult result = RunRas2BmpProcess(args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  EXPECT_EQ(ReadFile(dir_.File("tree/a/x.bmp")), test::SavedBmpOf(deep));
  EXPECT_EQ(ReadFile(dir_.File("tree/t.bmp")), test::SavedBmpOf(top));
}

// Below an output folder the place of a file depends on the argument that reached it, so the order
// of the arguments matters. Walking tree first puts x.ras at a/x.bmp; walking tree/a first puts it
// at x.bmp, and the later walk of tree adds no second copy.
TEST_F(Ras2BmpProcessTest, AFileReachedTwiceBelowAnOutputFolderIsConvertedWhereFirstReached) {
  const std::string deep = Make("tree/a/x.ras", 1);
  const std::string top = Make("tree/t.ras", 2);
  // A second link of a file is another input, converted too.
  ASSERT_EQ(link(deep.c_str(), dir_.File("tree/h.ras").c_str()), 0);
  const struct {
    std::vector<std::string> args;
    std::set<std::string> outputs;
  } cases[] = {
      {{"-r", "-d", "o1", "tree", "tree/a"}, {"a/x.bmp", "h.bmp", "t.bmp"}},
      {{"-r", "-d", "o2", "tree/a", "tree"}, {"x.bmp", "h.bmp", "t.bmp"}},
      {{"-r", "-d", "o3", "tree", "tree/a/x.ras"}, {"a/x.bmp", "h.bmp", "t.bmp"}},
      {{"-d", "o4", "tree/a/x.ras", "./tree/a/x.ras", "tree/h.ras"}, {"x.bmp", "h.bmp"}},
  };
  for (const auto& [args, outputs] : cases) {
    const test::ProcessResult result = RunRas2BmpProcess(args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The output folder's name follows -d, which is argument 1 in a command that begins with -r
    // and argument 0 otherwise, so the name is found at 2 or at 1.
    const std::string out = dir_.File(args[args[0] == "-r" ? 2 : 1]);
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(out)) {
      if (entry.is_regular_file()) {
        found.insert(fs::relative(entry.path(), out).string());
        // h.ras is a hard link of x.ras and has the same bytes, so all outputs but t.bmp are
        // compared with the one picture.
        EXPECT_EQ(ReadFile(entry.path()),
                  test::SavedBmpOf(entry.path().filename() == "t.bmp" ? top : deep));
      }
    }
    // Comparing the whole set also catches a file converted twice, such as x.bmp beside a/x.bmp.
    EXPECT_EQ(found, outputs) << args[2];
  }
}

// A new folder is flushed into its parent before anything is put in it. With all flushes failing,
// the error therefore names the folder o, not o/s and not the picture, and o itself must be gone
// again.
TEST_F(Ras2BmpProcessTest, WithSyncEachFolderTheRunMakesIsFlushedBeforeItsFiles) {
  const std::string a = Make("a.ras", 1);
  // Where flushes fail, the first to fail is that of the first folder made
  // (into the working folder), before any file is written into it.
  const test::ProcessResult failed =
      RunRas2BmpProcess({"--sync", "-d", "o/s", "a.ras"},
                        {.folder = dir_.path(), .prepare = [] { test::FailFlushes(); }});
  if (failed.status == 125 && failed.err.starts_with("cannot prepare")) {
    GTEST_SKIP() << failed.err;
  }
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ras2bmp: a.ras: Cannot create folder o: Input/output error\n");
  EXPECT_FALSE(fs::exists(dir_.File("o"))) << "nothing left behind";
  // The same command without the fault. It starts from the clean state just checked and shows that
  // the path of two new folders works with --sync.
  const test::ProcessResult flushed =
      RunRas2BmpProcess({"--sync", "-d", "o/s", "a.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(flushed.status, 0) << flushed.err;
  EXPECT_EQ(ReadFile(dir_.File("o/s/a.bmp")), test::SavedBmpOf(a));
}

// A walk fails each name it cannot look at, for any reason but its being
// gone, with the system's reason, and goes on with the others; a folder it
// cannot enter or read fails with a line too.
TEST_F(Ras2BmpProcessTest, AWalkFailsEveryNameItCannotLookAtWithTheReason) {
  Make("tree/ok/a.ras", 1);
  Make("tree/shut/b.ras", 2);
  Make("tree/unlisted/c.ras", 3);
  // Open to everybody, because the child may run as another user and has to make out in here.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  const bool root = geteuid() == 0;
  std::string program, why_not;
  if (root) {
    program = test::Ras2BmpCopyFor(test::kNobody, test::kNoGroup, dir_.path(), why_not);
    if (program.empty()) {
      GTEST_SKIP() << why_not;
    }
  }
  // The two modes take away one right each, for the owner and for others alike, so the same errors
  // come whichever user runs the child. Reading without entering lets the walk see the name b.ras
  // but not look at it; entering without reading hides even the names.
  ASSERT_EQ(chmod(dir_.File("tree/shut").c_str(), 0644), 0);      // listed, not entered
  ASSERT_EQ(chmod(dir_.File("tree/unlisted").c_str(), 0311), 0);  // entered, not listed
  const test::ProcessResult denied =
      RunRas2BmpProcess({"-j", "1", "-r", "-d", "out", "tree"},
                        {.program = program,
                         .folder = dir_.path(),
                         .prepare = root ? test::AsUser(test::kNobody, test::kNoGroup, {})
                                         : std::function<void()>{}});
  // Put back before the checks: the later runs walk the same tree and need to enter both folders,
  // and so does the removal of the temporary folder.
  chmod(dir_.File("tree/shut").c_str(), 0755);
  chmod(dir_.File("tree/unlisted").c_str(), 0755);
  EXPECT_EQ(denied.status, 1);
  EXPECT_EQ(denied.err,
            "ras2bmp: tree/shut/b.ras: Cannot open file tree/shut/b.ras: Permission denied\n"
            "ras2bmp: tree/unlisted: Cannot open folder tree/unlisted: Permission denied\n");
  EXPECT_TRUE(fs::exists(dir_.File("out/ok/a.bmp")));
  // The fault cases below check that out/ok/a.bmp is absent, which means something only when the
  // output of this run is gone.
  fs::remove_all(dir_.File("out"));

  // `fault` is a plain function that the child calls before it becomes ras2bmp, so the test
  // process itself is not affected.
  struct Case {
    const char* what;
    void (*fault)();
    std::string err;
  };
  // When lookups fail, the names are still known and each file gets a line of its own. When the
  // reading of folders fails, it does so at the top, no name is learnt, and one line stands for
  // the whole tree.
  const Case cases[] = {
      {"a file's inode cannot be read", test::FailLookupsInFolders,
       "ras2bmp: tree/ok/a.ras: Cannot open file tree/ok/a.ras: Input/output error\n"
       "ras2bmp: tree/shut/b.ras: Cannot open file tree/shut/b.ras: Input/output error\n"
       "ras2bmp: tree/unlisted/c.ras: Cannot open file tree/unlisted/c.ras: Input/output "
       "error\n"},
      {"a folder cannot be read", test::FailFolderReads,
       "ras2bmp: tree: Cannot read folder tree: Input/output error\n"},
  };
  for (const Case& c : cases) {
    const test::ProcessResult failed = RunRas2BmpProcess(
        {"-j", "1", "-r", "-d", "out", "tree"}, {.folder = dir_.path(), .prepare = c.fault});
    if (failed.status == 125 && failed.err.starts_with("cannot prepare")) {
      GTEST_SKIP() << failed.err;
    }
    EXPECT_EQ(failed.status, 1) << c.what;
    EXPECT_EQ(failed.err, c.err) << c.what;
    EXPECT_FALSE(fs::exists(dir_.File("out/ok/a.bmp"))) << c.what;
  }
}

TEST_F(Ras2BmpProcessTest, ARunThatCanStartNoThreadConvertsEveryFileOnItsOwn) {
  // Folders side by side and inside each other, so that the walk and the
  // jobs want helpers; where the limit on processes refuses each, the
  // thread that starts the run does all the work.
  std::vector<std::string> names;  // below tree/, without ".ras"
  // Gives 24 names, two for each of twelve folders, such as f3/a and f3/inner/b.
  for (int i = 0; i < 12; ++i) {
    const std::string folder = std::string("f").append(std::to_string(i));
    names.push_back(folder + "/a");
    names.push_back(folder + "/inner/b");
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    Make("tree/" + names[i] + ".ras", static_cast<std::uint32_t>(i + 1));
  }
  const test::ProcessResult run =
      RunRas2BmpProcess({"-j", "8", "-r", "-d", "out", "tree"},
                        {.folder = dir_.path(), .prepare = test::RefuseStartingThreads});
  if (run.status == 125 && run.err.starts_with("cannot prepare")) {
    GTEST_SKIP() << run.err;
  }
  // That no helper could be started is not worth a message: the user asked for up to 8 jobs, got
  // the work done by one thread, and every file is there.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& name : names) {
    EXPECT_EQ(ReadFile(dir_.File("out/" + name + ".bmp")),
              test::SavedBmpOf(dir_.File("tree/" + name + ".ras")))
        << name;
  }
}

// A listing that breaks off halfway must not pass for a shorter folder. The test runs twice under
// strace: the first run finds out which getdents64 call is the second read of tree, the second run
// makes that very call fail.
TEST_F(Ras2BmpProcessTest, AFolderWhoseListingFailsMidwayIsAFailure) {
  // Enough names for several reads of the listing; the second read fails.
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to make the second read of a folder fail";
  }
  fs::create_directory(dir_.File("tree"));
  // A record in a folder's listing takes about 50 bytes for names of this length, so 1500 of them
  // come to some 80 KB, more than one read is expected to return.
  for (int i = 0; i < 1500; ++i) {
    WriteFile(dir_.File("tree/a-name-of-some-length-" + std::to_string(i) + ".ras"), Picture(1));
  }
  std::string why_not;
  // strace is the program that is started here, so the path of ras2bmp has to stand among its
  // arguments, and the copy provides one.
  const std::string program = test::Ras2BmpCopyFor(geteuid(), getegid(), dir_.path(), why_not);
  ASSERT_FALSE(program.empty()) << why_not;
  const std::vector<std::string> run = {program, "-q", "-j", "1", "-r", "-d", "out", "tree"};
  const test::ProcessSetup traced = {
      .program = strace,
      .folder = dir_.path(),
      // LeakSanitizer, where the build has it, cannot work under a tracer.
      .environment = {"ASAN_OPTIONS=detect_leaks=0"}};
  // Which read of a folder's names, among those of the thread that starts
  // the run (a one-folder tree is walked there), is the folder's second.
  std::vector<std::string> looked = {"-qq", "-o", dir_.File("calls"), "-e",
                                     "trace=getdents64,openat"};
  // strace takes its own options first and then the command to trace. There is no -f, so calls of
  // the first thread alone are recorded and, later, made to fail.
  looked.insert(looked.end(), run.begin(), run.end());
  const test::ProcessResult first = RunRas2BmpProcess(looked, traced);
  if (first.err.starts_with("strace:")) {
    GTEST_SKIP() << "strace cannot trace here: " << first.err;
  }
  ASSERT_EQ(first.status, 0) << first.err;
  // The second run has to begin as the first did, without out, for its calls to come in the same
  // order.
  fs::remove_all(dir_.File("out"));
  std::ifstream calls(dir_.File("calls"));
  std::string tree_fd;
  int reads = 0;
  int reads_of_tree = 0;
  int second_of_tree = 0;
  // A line such as openat(AT_FDCWD, "tree", ...) = 5 sets tree_fd to "5", the text after the last
  // space; from then on a line that begins with getdents64(5, is a read of tree. The comma keeps
  // descriptor 5 from matching 52.
  for (std::string line; second_of_tree == 0 && std::getline(calls, line);) {
    if (line.starts_with("openat(AT_FDCWD, \"tree\"")) {
      tree_fd = line.substr(line.rfind(' ') + 1);
    } else if (line.starts_with("getdents64(")) {
      // Counts the reads of all folders, not just of tree, because strace's when= counts calls of
      // getdents64 whatever descriptor they name.
      ++reads;
      if (!tree_fd.empty() && line.starts_with("getdents64(" + tree_fd + ",") &&
          ++reads_of_tree == 2) {
        second_of_tree = reads;
      }
    }
  }
  ASSERT_NE(second_of_tree, 0) << "the tree was not read twice on the first thread";
  std::vector<std::string> failing = {
      "-qq", "-o", "/dev/null", "-e",
      "inject=getdents64:error=EIO:when=" + std::to_string(second_of_tree)};
  failing.insert(failing.end(), run.begin(), run.end());
  const test::ProcessResult failed = RunRas2BmpProcess(failing, traced);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ras2bmp: tree: Cannot read folder tree: Input/output error\n");
}

// One job and one refusal: the first file meets the ENOENT and must still get its name, and the
// two after it show that the way through /proc goes on working. An empty standard error means that
// the change of method is not reported.
TEST_F(Ras2BmpProcessTest, AKernelThatRefusesToLinkADescriptorHasTheFileLinkedThroughProc) {
  // Kernels that let only privileged callers link an open descriptor
  // answer ENOENT: the first such answer (injected here) turns the run to
  // linking each new file through its name in /proc, and every file gets
  // its name.
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to refuse the link of a descriptor";
  }
  const std::vector<std::string> inputs = {Make("a.ras", 1), Make("b.ras", 2), Make("c.ras", 3)};
  std::string why_not;
  const std::string program = test::Ras2BmpCopyFor(geteuid(), getegid(), dir_.path(), why_not);
  ASSERT_FALSE(program.empty()) << why_not;
  // With -f strace also follows the threads that the run starts, so the refusal takes effect even
  // when the link is not made by the first thread. Its own log goes to /dev/null, which leaves
  // standard error to ras2bmp.
  const test::ProcessResult run = RunRas2BmpProcess(
      {"-f", "-qq", "-o", "/dev/null", "-e", "inject=linkat:error=ENOENT:when=1", program, "-q",
       "-j", "1", "-d", "out", "a.ras", "b.ras", "c.ras"},
      {.program = strace, .folder = dir_.path(), .environment = {"ASAN_OPTIONS=detect_leaks=0"}});
  if (run.err.starts_with("strace:")) {
    GTEST_SKIP() << "strace cannot trace here: " << run.err;
  }
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  for (const std::string& input : inputs) {
    const std::string name = fs::path(input).stem().string() + ".bmp";
    EXPECT_EQ(ReadFile(dir_.File("out/" + name)), test::SavedBmpOf(input)) << name;
  }
}

// A big picture's next rows are read while the last are written: the file
// is the same whole, cut short, or not at all where a read fails midway.
TEST_F(Ras2BmpProcessTest, ABigPictureReadWhileItIsWrittenIsExact) {
  // 4096 * 2100 pixels of 2 bytes make 17,203,200 bytes, the 16.4 MiB named here. The cut copy is
  // made from the same object afterwards, so whole.ras has to be written first.
  test::RandomRas big(4096, 2100, 9);  // 16.4 MiB of pixels: read ahead
  WriteFile(dir_.File("whole.ras"), big.file);
  big.CutAfter(9 << 20);  // its top part, ending in a cut pixel
  WriteFile(dir_.File("cut.ras"), big.file);
  for (const char* name : {"whole", "cut"}) {
    const test::ProcessResult result =
        RunRas2BmpProcess({std::string(name) + ".ras"}, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 0) << name << ": " << result.err;
    EXPECT_EQ(ReadFile(dir_.File(std::string(name) + ".bmp")),
              test::SavedBmpOf(dir_.File(std::string(name) + ".ras")))
        << name;
  }
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to make a read fail midway";
  }
  std::string why_not;
  const std::string program = test::Ras2BmpCopyFor(geteuid(), getegid(), dir_.path(), why_not);
  ASSERT_FALSE(program.empty()) << why_not;
  // Taken away because the loop above made it; the check after the failing run relies on whole.bmp
  // being absent at the start.
  fs::remove(dir_.File("whole.bmp"));
  // The sixth pread64 fails, which is past the start of the picture, when rows may already have
  // been written. The error must still be reported as one of reading, and the rows written so far
  // must not stay under any name.
  const test::ProcessResult failed = RunRas2BmpProcess(
      {"-f", "-qq", "-o", "/dev/null", "-e", "inject=pread64:error=EIO:when=6", program,
       "whole.ras"},
      {.program = strace, .folder = dir_.path(), .environment = {"ASAN_OPTIONS=detect_leaks=0"}});
  if (failed.err.starts_with("strace:")) {
    GTEST_SKIP() << "strace cannot trace here: " << failed.err;
  }
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "ras2bmp: whole.ras: Stream read error on whole.ras: Input/output error\n");
  EXPECT_FALSE(fs::exists(dir_.File("whole.bmp")));
  for (const std::string& left : test::NamesIn(dir_.path())) {
    EXPECT_FALSE(left.starts_with(".tolvane-")) << left;
  }
}

TEST_F(Ras2BmpProcessTest, WithSyncNoDescriptorToSpareForTheFolderFlushChangesNothing) {
  // The folder's flush needs a descriptor of its own; where none can be had
  // (the limit on open files), that is found before the file has its name:
  // the job is tried again, and a second failure says why, with no false
  // clash with the run's own file and no file left under its name.
  Make("a.ras", 1);
  // Made by the test beforehand, so that the run has no folder to create and the flush of out is
  // the one that needs a descriptor.
  fs::create_directory(dir_.File("out"));
  const test::ProcessResult failed = RunRas2BmpProcess(
      {"--sync", "a.ras", "-o", "out/a.bmp"},
      {.folder = dir_.path(), .prepare = [] { test::FailOpeningFoldersToRead(); }});
  if (failed.status == 125 && failed.err.starts_with("cannot prepare")) {
    GTEST_SKIP() << failed.err;
  }
  EXPECT_EQ(failed.status, 1);
  // The message gives the system's reason, too many open files. Had the file been named before the
  // lack was found, the second try would have met its own output and blamed that instead.
  EXPECT_EQ(failed.err, "ras2bmp: a.ras: Cannot create file out/a.bmp: Too many open files\n");
  EXPECT_TRUE(fs::is_empty(dir_.File("out"))) << "a file reported as failed keeps no name";
}

TEST_F(Ras2BmpProcessTest, ANewOutputIsNoEasierToReadThanItsInput) {
  // (As a root run over another user's tree meets a link to a private file.)
  const struct {
    mode_t input, output;  // with the umask 022
  } cases[] = {{0600, 0600}, {0640, 0640}, {0666, 0644}, {0604, 0604}};
  // The output gets the input's permission bits less those the umask removes: 0666 becomes 0644,
  // while 0600, 0640 and 0604 have nothing in common with 022 and stay as they are.
  for (const auto& [input, output] : cases) {
    // to_string writes the mode in decimal, so 0600 gives the folder in384. The name has only to
    // differ from case to case.
    const std::string name = "in" + std::to_string(input);
    Make(name + "/p.ras", input);
    // Set outright, since the mode a newly written file gets depends on the umask of whoever runs
    // the tests.
    ASSERT_EQ(chmod(dir_.File(name + "/p.ras").c_str(), input), 0);
    // A child inherits the umask, so it is set in the test process around the run and put back at
    // once, before a check could end the test.
    const mode_t before = umask(022);
    const test::ProcessResult result =
        RunRas2BmpProcess({"-r", "-d", "out", name}, {.folder = dir_.path()});
    umask(before);
    EXPECT_EQ(result.status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(stat(dir_.File("out/p.bmp").c_str(), &info), 0);
    // 07777 keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, output) << std::oct << input;
    fs::remove_all(dir_.File("out"));
  }
}

// A list may contain a line that cannot be a name. The reader has to notice this without keeping
// the line, complain briefly, and still serve the next line, a.ras.
TEST_F(Ras2BmpProcessTest, AListOfOneHugeLineTakesNoMoreMemoryThanAPath) {
  Make("a.ras", 1);
  {
    // The block ends the stream's life before the run, so that the whole list has been flushed to
    // the file by then.
    std::ofstream list(dir_.File("list"), std::ios::binary);
    const std::string chunk(1 << 20, 'a');
    for (int i = 0; i < 48; ++i) {
      list << chunk;
    }
    list << "\na.ras\n";
  }
  const test::ProcessResult run =
      RunRas2BmpProcess({"--files-from", "list", "-d", "out"}, {.folder = dir_.path()});
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("ras2bmp: list: line 1 is longer than 4095 bytes: it begins "))
      << run.err.substr(0, 200);
  // The message quotes just the beginning of the line. Copied whole, the 48 MiB would end up in
  // the user's log.
  EXPECT_LT(run.err.size(), 200u) << "the name is never echoed whole";
  EXPECT_TRUE(fs::exists(dir_.File("out/a.bmp")));
  if (test::kMemoryIsMeasurable) {
    // 24 * 1024 KiB is 24 MiB, half the length of the line, so a process that had held all of it
    // could not stay below.
    EXPECT_LT(run.max_resident_kib, 24 * 1024) << "the 48 MiB line was held";
  }
}

TEST_F(Ras2BmpProcessTest, AFileListThatIsAFolderIsReportedAsOne) {
  fs::create_directory(dir_.File("list"));
  const test::ProcessResult result =
      RunRas2BmpProcess({"--files-from", "list"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: list: the file list is a folder\n");
}

TEST_F(Ras2BmpProcessTest, ATreeDeeperThanAPathCanBeIsWalkedWhole) {
  // 1,000 levels of 10-letter names: paths of 11,000 bytes, far past what
  // the system takes as one path, so only a walk from folder to folder works.
  constexpr int kLevels = 1000;
  const Bytes picture = Picture(1);
  // The lambda is called on the spot: it writes the picture under a short path and returns that
  // path, giving the expected BMP without having to reach into the deep tree.
  const Bytes expected = test::SavedBmpOf([&] {
    WriteFile(dir_.File("sample.ras"), picture);
    return dir_.File("sample.ras");
  }());
  fs::create_directory(dir_.File("deep"));
  int folder = open(dir_.File("deep").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  // Goes down one level at a time relative to the folder held open, as the full path soon becomes
  // too long to use. The outer folder is closed once the inner one is open, so no more than two
  // are held.
  for (int level = 0; level < kLevels; ++level) {
    ASSERT_EQ(mkdirat(folder, "level-0000", 0755), 0);
    const int inner = openat(folder, "level-0000", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inner, 0);
    // True at levels 99, 199 and so on to 999, which puts ten pictures into the tree, the last in
    // the deepest folder.
    if (level % 100 == 99) {
      const int file = openat(inner, "p.ras", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_EQ(write(file, picture.data(), picture.size()), static_cast<ssize_t>(picture.size()));
      close(file);
    }
    close(folder);
    folder = inner;
  }
  close(folder);
  const test::ProcessResult result =
      RunRas2BmpProcess({"-r", "-d", "out", "deep"}, {.folder = dir_.path()});
  EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
  EXPECT_EQ(result.err, "");
  // Each output read back through the folders below out, one inside the other.
  int at = open(dir_.File("out").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  int found = 0;
  // Stops early when a level is missing, since openat then returns -1; the count of files found is
  // what turns that into a failure.
  for (int level = 0; level < kLevels && at >= 0; ++level) {
    const int inner = openat(at, "level-0000", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(at);
    at = inner;
    if (at >= 0 && level % 100 == 99) {
      const int file = openat(at, "p.bmp", O_RDONLY | O_CLOEXEC);
      // One byte more than expected, so that an output that is too long reads as longer and fails
      // the comparison instead of being cut to the right size.
      Bytes bytes(expected.size() + 1);
      const ssize_t got = file >= 0 ? read(file, bytes.data(), bytes.size()) : -1;
      bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      EXPECT_EQ(bytes, expected) << "level " << level;
      found += file >= 0 ? 1 : 0;
      close(file);
    }
  }
  if (at >= 0) {
    close(at);
  }
  EXPECT_EQ(found, kLevels / 100);
  // Removed here: the test's folder takes files away by their paths, which
  // are too long for these.
  const std::string remove = "rm -rf '" + dir_.File("deep") + "' '" + dir_.File("out") + "'";
  EXPECT_EQ(std::system(remove.c_str()), 0);
}

// -n has to judge an existing output by reading it, without asking for the right to write. The
// three names hold a whole picture, a link to nothing and a folder; all three are kept, and the
// two that are no picture bring a warning but no failure.
TEST_F(Ras2BmpProcessTest, NoClobberKeepsAnythingAtAnOutputsNameWithoutTheRightToWriteIt) {
  Make("a.ras", 1);
  Make("b.ras", 2);
  Make("c.ras", 3);
  const std::string a_bmp = dir_.File("o/a.bmp");
  // Run as the test's own user, before any change of user, so that for a root test a.bmp belongs
  // to root.
  ASSERT_EQ(RunRas2BmpProcess({"-d", "o", "a.ras"}, {.folder = dir_.path()}).status, 0);
  const Bytes whole = ReadFile(a_bmp);
  ASSERT_EQ(symlink("nowhere", dir_.File("o/b.bmp").c_str()), 0);
  std::filesystem::create_directory(dir_.File("o/c.bmp"));
  // A whole output that the user may not write: another user's (root's,
  // for nobody) or, for an ordinary user, a read-only one of its own.
  const bool root = geteuid() == 0;
  ASSERT_EQ(chmod(a_bmp.c_str(), root ? 0644 : 0444), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  // Everybody may add and replace names in o. What keeps the three entries in place is therefore
  // -n, and not a lack of rights to the folder.
  ASSERT_EQ(chmod(dir_.File("o").c_str(), 0777), 0);
  std::string program, why_not;
  if (root) {
    program = test::Ras2BmpCopyFor(test::kNobody, test::kNoGroup, dir_.path(), why_not);
    if (program.empty()) {
      GTEST_SKIP() << why_not;
    }
  }
  const test::ProcessResult run =
      RunRas2BmpProcess({"-n", "-d", "o", "a.ras", "b.ras", "c.ras"},
                        {.program = program,
                         .folder = dir_.path(),
                         .prepare = root ? test::AsUser(test::kNobody, test::kNoGroup, {})
                                         : std::function<void()>{}});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> lines;
  // Splits the text at its newlines. A last line without one is taken too: `end` is then npos,
  // substr runs to the end of the text, and `at` moves there and stops the loop.
  for (std::size_t at = 0; at < run.err.size();) {
    const std::size_t end = run.err.find('\n', at);
    lines.push_back(run.err.substr(at, end - at));
    at = end == std::string::npos ? run.err.size() : end + 1;
  }
  // Several jobs may finish in any order, so the lines are put in order before they are compared.
  // There is none for a.ras, whose output is whole.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                "ras2bmp: b.ras: warning: keeping o/b.bmp, which is not a whole picture of this "
                "input's size",
                "ras2bmp: c.ras: warning: keeping o/c.bmp, which is not a whole picture of this "
                "input's size"}));
  EXPECT_EQ(ReadFile(a_bmp), whole);
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("o/b.bmp")));
  EXPECT_TRUE(std::filesystem::is_directory(dir_.File("o/c.bmp")));
}

TEST_F(Ras2BmpProcessTest, AShortFileIsAWarningAndWithStrictAFailure) {
  test::RandomRas shortened(8, 6, 4);
  // The picture has 8 * 6 pixels of 2 bytes, 96 bytes in all, so cutting after 50 leaves the file
  // short.
  shortened.CutAfter(50);
  WriteFile(dir_.File("short.ras"), shortened.file);
  Make("good.ras", 2);
  // Run without and with -q: the warning has to appear in both, once, since it tells of lost data.
  // The status stays 0 because a picture was written.
  for (const char* quiet : {"", "-q"}) {
    std::vector<std::string> args = {"-j", "1", "good.ras", "short.ras"};
    if (*quiet != '\0') {
      args.insert(args.begin(), quiet);
    }
    const test::ProcessResult result = RunRas2BmpProcess(args, {.folder = dir_.path()});
    EXPECT_EQ(result.status, 0) << quiet;
    // rfind with position 0 can match at the very start only, so this tests how the text begins
    // without fixing the rest of the warning.
    EXPECT_EQ(result.err.rfind("ras2bmp: short.ras: warning: ", 0), 0u) << quiet << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_EQ(ReadFile(dir_.File("short.bmp")), test::SavedBmpOf(dir_.File("short.ras")));
  }
  // Left by the runs above; with --strict the test is that no such file appears.
  fs::remove(dir_.File("short.bmp"));
  const test::ProcessResult strict =
      RunRas2BmpProcess({"--strict", "good.ras", "short.ras"}, {.folder = dir_.path()});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err.rfind("ras2bmp: short.ras: ", 0), 0u) << strict.err;
  EXPECT_FALSE(fs::exists(dir_.File("short.bmp")));
  WriteFile(dir_.File("a.ras"), shortened.file);
  // Warnings have a count of their own in the summary, and the file is still counted as converted,
  // not as failed.
  const test::ProcessResult counted = test::RunRas2BmpOnTerminal({"a.ras"}, dir_.path());
  EXPECT_NE(counted.err.find("ras2bmp: 1 converted, 0 skipped, 0 failed, 1 warning in "),
            std::string::npos)
      << counted.err;
}

// The plan has judged b.ras, including whether its output clashes with another file, so those
// findings do not hold for a different file that later takes its name. The job must notice and
// refuse, not convert whatever it finds.
TEST_F(Ras2BmpProcessTest, AnInputSwappedBetweenThePlanAndItsJobIsRefused) {
  Make("a.ras", 1);
  Make("b.ras", 2);
  Make("other.ras", 3);
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess run({"-j", "1", "a.ras", "b.ras"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());  // a.bmp about to be named; b.ras planned
  // rename puts a different file under the planned name in one step, so b.ras is at no moment
  // missing and the job cannot fail for that reason instead.
  fs::rename(dir_.File("other.ras"), dir_.File("b.ras"));
  pause.ReleaseForGood();
  const test::ProcessResult result = run.Finish();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "ras2bmp: b.ras: the file changed during the run\n");
  EXPECT_FALSE(fs::exists(dir_.File("b.bmp")));
}

TEST_F(Ras2BmpProcessTest, StandardStreamsThatDoNotWaitAreReadAndWrittenWhole) {
  // 300 * 200 pixels of 2 bytes are 120,000 bytes, while a pipe holds 65,536 by default. Both
  // streams therefore run empty or full along the way, and a read or write that does not wait
  // returns EAGAIN, which the run must not take for an end or an error.
  const Bytes picture = test::RandomRas(300, 200, 5).file;  // more than a pipe holds
  WriteFile(dir_.File("in.ras"), picture);
  const test::ProcessResult result =
      RunRas2BmpProcess({"-", "-o", "-"}, {.folder = dir_.path(),
                                           .input = std::string(picture.begin(), picture.end()),
                                           .nonblocking_streams = true});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Bytes(result.out.begin(), result.out.end()), test::SavedBmpOf(dir_.File("in.ras")));
}

TEST_F(Ras2BmpProcessTest, ALimitOnOpenFilesTooLowForAnyJobIsOneLine) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own, which this limit leaves none";
#endif
  Make("x.ras", 1);
  // The three standard streams and one more: every file would fail.
  const test::ProcessResult result =
      RunRas2BmpProcess({"x.ras", "-o", "x.bmp"}, {.folder = dir_.path(), .open_files_limit = 4});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "ras2bmp: the limit on open files is too low (4, 3 in use already); raise it to at "
            "least 10 (ulimit -n)\n");
  EXPECT_FALSE(fs::exists(dir_.File("x.bmp")));
}

// The threads of a process, as the system counts them.
// The threads of a process that are not on their way out. A thread that
// has ended and been joined may still be counted in the process's status
// for a moment (its tid is cleared early in its exit): one of the walk's or
// the plan's, on a loaded machine. The kernel marks such a thread exiting
// (PF_EXITING in its flags) before it clears the tid.
int LiveThreadsOf(pid_t pid) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  int live = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The thread's name stands in brackets and may itself hold spaces or brackets, so the fields
    // are counted from the last closing one.
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) {
      continue;  // gone meanwhile
    }
    // After the name: the state, then the parent, group, session, terminal,
    // terminal group, and the flags.
    std::istringstream fields(line.substr(after_name + 1));
    std::string skipped;
    unsigned long flags = 0;
    // Skips six fields. In "7 (ras2bmp) S 1 7 7 0 -1 4194304" these are S, 1, 7, 7, 0 and -1, and
    // the flags read next are 4194304; its bit 0x4 is clear, so the thread counts as live.
    for (int i = 0; i < 6; ++i) {
      fields >> skipped;
    }
    if (fields >> flags && (flags & kExiting) == 0) {
      ++live;
    }
  }
  return live;
}

TEST_F(Ras2BmpProcessTest, JobsBeyondWhatIsUsefulAreCapped) {
  // The cap expected is four jobs for each processor: 32 on a machine with 8. Twenty files more
  // than that are made, 52 in this example, so that the cap and not the number of files is what
  // holds the threads down.
  const unsigned most = 4 * ProcessorCount();
  for (unsigned i = 0; i < most + 20; ++i) {
    Make("in/p" + std::to_string(i) + ".ras", i);
  }
  test::PausePoint pause(dir_.File("pause"));
  test::Ras2BmpProcess run({"-j", "1000000", "-r", "-d", "out", "in"},
                           {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached());  // the jobs have started
  // Counted while a job is held, when the run cannot end in the middle of the count. The release
  // follows before any check, so that a failed one does not leave the child waiting.
  const int threads = LiveThreadsOf(run.Pid());
  pause.ReleaseForGood();
  const test::ProcessResult result = run.Finish();
  EXPECT_EQ(result.status, 0) << result.err;
  // The lower bound shows that the request did lead to more than one thread; without it a run that
  // did everything on one would pass.
  EXPECT_GE(threads, 2);
  EXPECT_LE(threads, static_cast<int>(most) + 2);  // room for a sanitizer's own threads
  EXPECT_EQ(test::ReadFile(dir_.File("out/p0.bmp")), test::SavedBmpOf(dir_.File("in/p0.ras")));
}

TEST_F(Ras2BmpProcessTest, UnderAVeryLowLimitOnOpenFilesARunStillConverts) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers need descriptors of their own, which this limit leaves none";
#endif
  // 40 folders: more than the few descriptors such a limit leaves.
  std::map<std::string, std::string> expected;
  for (std::uint32_t i = 0; i < 200; ++i) {
    const std::string name = "t/d" + std::to_string(i % 40) + "/f" + std::to_string(i);
    expected[name + ".bmp"] = Make(name + ".ras", i);
  }
  // Ten is the number that the message for too low a limit gives as enough, so it has to be enough
  // even for a tree of 200 files in 40 folders with one job.
  const test::ProcessResult enough = RunRas2BmpProcess(
      {"-j1", "-r", "-d", "out", "t"}, {.folder = dir_.path(), .open_files_limit = 10});
  EXPECT_EQ(enough.status, 0) << enough.err.substr(0, 500);
  EXPECT_EQ(enough.err, "");
  for (const auto& [output, input] : expected) {
    EXPECT_EQ(ReadFile(dir_.File("out/" + output.substr(2))), test::SavedBmpOf(input)) << output;
  }
}

TEST_F(Ras2BmpProcessTest, AWideTreeIsWalkedWholeWithFewDescriptors) {
  // 4,000 folders, far more than the few descriptors this limit leaves for
  // folders held open: most are opened again, from a folder above, by jobs.
  const Bytes picture = Picture(3);
  // The same picture goes into all 4,000 folders, so that one expected BMP serves for the whole
  // tree.
  for (int a = 0; a < 40; ++a) {
    for (int b = 0; b < 100; ++b) {
      const std::string folder = dir_.File("wide/a" + std::to_string(a) + "/b" + std::to_string(b));
      fs::create_directories(folder);
      WriteFile(folder + "/p.ras", picture);
    }
  }
  const Bytes expected = test::SavedBmpOf(dir_.File("wide/a0/b0/p.ras"));
  // First with an output tree of its own, where folders have to be made as well, then with the
  // outputs beside their inputs. The number of arguments, 4 or 2, tells below which of the two is
  // being checked.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-r", "-d", "out", "wide"}, {"-r", "wide"}}) {
    const test::ProcessResult result =
        RunRas2BmpProcess(args, {.folder = dir_.path(), .open_files_limit = 64});
    EXPECT_EQ(result.status, 0) << result.err.substr(0, 500);
    EXPECT_EQ(result.err, "");
    const std::string root = args.size() == 4 ? dir_.File("out") : dir_.File("wide");
    int found = 0;
    for (int a = 0; a < 40; ++a) {
      for (int b = 0; b < 100; ++b) {
        const std::string output =
            root + "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/p.bmp";
        found += fs::exists(output) ? 1 : 0;
        // Each output is checked for being there, but bytes are compared for the 40 pairs with a
        // equal to b, from a0/b0 to a39/b39, one in every branch of the tree.
        if (a == b) {
          EXPECT_EQ(ReadFile(output), expected) << output;
        }
      }
    }
    EXPECT_EQ(found, 4000) << args.size();
  }
}

}  // namespace
}  // namespace tolvane
