// The promises of the output layer where a process boundary matters, through
// the real ras2bmp: signals in the middle of a conversion, a file-size limit,
// standard output, FIFOs, identity clashes and the memory a conversion takes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "fifo_threads.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "resident_memory.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ProcessResult;
using test::Ras2BmpProcess;
using test::ReadFile;
using test::WriteFile;

class SafeOutputTest : public ::testing::Test {
 protected:
  SafeOutputTest() {
    WriteFile(picture_, test::RandomRas(100, 100, 9).file);  // 20 KiB of BMP
    expected_ = test::SavedBmpOf(picture_);
  }

  // Whether the process has a file open in the folder other than these:
  // the temporary file it writes, named or not.
  bool WritesATemporary(pid_t pid, const std::vector<std::string>& known) const {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fds, ignored)) {
      const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
      if (target.starts_with(dir_.path() + "/") &&
          std::find(known.begin(), known.end(), target) == known.end()) {
        return true;
      }
    }
    return false;
  }

  test::TempDir dir_;
  std::string picture_ = dir_.File("picture.ras");
  Bytes expected_;
  Bytes earlier_ = Bytes(300, 'e');
};

TEST_F(SafeOutputTest, EndingSignalDuringAConversionLeavesNothingBehind) {
  // The picture comes through a FIFO that the test feeds only in part, so
  // that ras2bmp is caught in the middle of writing its temporary file.
  const std::string fifo = dir_.File("slow.ras");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Bytes part = [] {
    Bytes bytes = test::MakeRas(2048, 2, 1024, {});  // 8 MiB of pixels
    bytes.resize(bytes.size() + (1 << 20), 0x5A);
    return bytes;
  }();
  for (const bool named : {false, true}) {
    for (const bool existing : {true, false}) {
      for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const std::string what = std::string(named ? "named" : "unnamed") + " temporary, " +
                                 (existing ? "replacing" : "new file") + ", signal " +
                                 std::to_string(signal);
        std::filesystem::remove(dir_.File("out.bmp"));
        if (existing) {
          WriteFile(dir_.File("out.bmp"), earlier_);
        }
        const auto before = dir_.Names();
        const int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(feed, 0);
        const std::function<void()> prepare = [named] {
          if (named) {
            test::RefuseUnnamedTemporaries();
          }
        };
        Ras2BmpProcess run({"slow.ras", "-o", "out.bmp"},
                           {.folder = dir_.path(), .prepare = prepare});
        std::size_t fed = 0;
        bool caught = false;
        for (int tries = 0; tries < 5000 && !caught; ++tries) {
          const ssize_t put = write(feed, part.data() + fed, part.size() - fed);
          fed += put > 0 ? static_cast<std::size_t>(put) : 0;
          caught = fed == part.size() &&
                   WritesATemporary(run.Pid(), {fifo, dir_.File("out.bmp"), dir_.path()});
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(caught) << what << ": ras2bmp never wrote a temporary file";
        kill(run.Pid(), signal);
        const ProcessResult finished = run.Finish();
        close(feed);
        EXPECT_EQ(finished.signal, signal) << what << ": " << finished.status << finished.err;
        EXPECT_EQ(dir_.Names(), before) << what;
        if (existing) {
          EXPECT_EQ(ReadFile(dir_.File("out.bmp")), earlier_) << what;
        }
      }
    }
  }
}

TEST_F(SafeOutputTest, ALaterRunRemovesTheNamedTemporaryOfAKilledOne) {
  // On a disk without unnamed temporaries, a run is killed while it writes
  // (held by a test hook once its rows are in): its temporary stays. A later
  // run into the folder removes it, once it is older than that run.
  // The same for a PNG, whose temporary is sized for the most it may take.
  for (const std::string format : {"bmp", "png"}) {
    const std::string out = "out." + format;
    const auto before = dir_.Names();
    test::PausePoint pause(dir_.File("gate"), "rows-written");
    {
      Ras2BmpProcess killed({"picture.ras", "--format", format, "-o", out},
                            {.folder = dir_.path(),
                             .environment = {pause.Environment()},
                             .prepare = [] { test::RefuseUnnamedTemporaries(); }});
      const bool reached = pause.Reached();
      kill(killed.Pid(), SIGKILL);
      const ProcessResult finished = killed.Finish();
      pause.ReleaseForGood();
      if (!reached) {
        if (finished.err.find("cannot prepare") != std::string::npos) {
          GTEST_SKIP() << finished.err;
        }
        FAIL() << "the run never reached its last rows: " << finished.err;
      }
      EXPECT_EQ(finished.signal, SIGKILL);
    }
    std::vector<std::string> left;
    for (const std::string& name : dir_.Names()) {
      if (name.starts_with(".tolvane-")) {
        left.push_back(name);
      }
    }
    ASSERT_EQ(left.size(), 1u) << "the killed run's temporary";
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.File(left[0]).c_str(), hour_ago, 0), 0);

    const ProcessResult done = test::RunRas2BmpProcess(
        {"picture.ras", "--format", format, "-o", out},
        {.folder = dir_.path(), .prepare = [] { test::RefuseUnnamedTemporaries(); }});
    EXPECT_EQ(done.status, 0) << done.err;
    if (format == "bmp") {
      EXPECT_EQ(ReadFile(dir_.File(out)), expected_);
    } else {
      const Bytes png = ReadFile(dir_.File(out));
      EXPECT_TRUE(png.size() > 8 && png[0] == 0x89 && png[1] == 'P') << "a whole PNG";
    }
    auto after = before;
    after.push_back(out);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir_.Names(), after);
    std::filesystem::remove(dir_.File(out));
  }
}

TEST_F(SafeOutputTest, ALaterRunRemovesTheTemporaryOfARunKilledBeforeItsFirstWrite) {
  // A large temporary is sized in full for its writes; a run killed before
  // its first write (strace ends it at its first read of pixels, the first
  // positioned read of the input, after the output was opened) must leave one that a later run
  // knows for its own, not a file of zeros at a name of ours.
  const char* strace = "/usr/bin/strace";
  if (access(strace, X_OK) != 0) {
    GTEST_SKIP() << "needs strace to kill the run at its first read of pixels";
  }
  WriteFile(dir_.File("large.ras"), test::RandomRas(800, 700, 4).file);  // 1.1 MB of BMP
  std::string why_not;
  const std::string program = test::Ras2BmpCopyFor(geteuid(), getegid(), dir_.path(), why_not);
  ASSERT_FALSE(program.empty()) << why_not;
  for (const std::string format : {"bmp", "png"}) {
    const std::string out = "out." + format;
    const auto before = dir_.Names();
    const ProcessResult killed = test::RunRas2BmpProcess(
        {"-f", "-qq", "-o", "/dev/null", "-P", dir_.File("large.ras"), "-e",
         "inject=pread64:signal=KILL:when=1", program, "large.ras", "--format", format, "-o", out},
        {.program = strace,
         .folder = dir_.path(),
         .environment = {"ASAN_OPTIONS=detect_leaks=0"},
         .prepare = [] { test::RefuseUnnamedTemporaries(); }});
    if (killed.err.starts_with("strace:") ||
        killed.err.find("cannot prepare") != std::string::npos) {
      GTEST_SKIP() << killed.err;
    }
    std::vector<std::string> left;
    for (const std::string& name : dir_.Names()) {
      if (name.starts_with(".tolvane-")) {
        left.push_back(name);
      }
    }
    ASSERT_EQ(left.size(), 1u) << format << ": the killed run's temporary; " << killed.err;
    const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir_.File(left[0]).c_str(), hour_ago, 0), 0);

    const ProcessResult done = test::RunRas2BmpProcess(
        {"large.ras", "--format", format, "-o", out},
        {.folder = dir_.path(), .prepare = [] { test::RefuseUnnamedTemporaries(); }});
    EXPECT_EQ(done.status, 0) << done.err;
    auto after = before;
    after.push_back(out);
    std::sort(after.begin(), after.end());
    EXPECT_EQ(dir_.Names(), after) << format;
    std::filesystem::remove(dir_.File(out));
    for (const std::string& name : left) {
      std::filesystem::remove(dir_.File(name));
    }
  }
}

TEST_F(SafeOutputTest, TwoRunsMakingOneNewNameAtOnceBothSucceed) {
  // The first run is held just before its new file gets its name, while a
  // second run makes the same name; then the first goes on and, as for any
  // existing file, replaces it.
  test::PausePoint pause(dir_.File("gate"));
  WriteFile(dir_.File("other.ras"), test::RandomRas(40, 30, 2).file);
  Ras2BmpProcess first({"picture.ras", "-o", "out.bmp"},
                       {.folder = dir_.path(), .environment = {pause.Environment()}});
  ASSERT_TRUE(pause.Reached()) << "the first run never reached the moment before naming its file";
  const ProcessResult other =
      test::RunRas2BmpProcess({"other.ras", "-o", "out.bmp"}, {.folder = dir_.path()});
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(ReadFile(dir_.File("out.bmp")), test::SavedBmpOf(dir_.File("other.ras")));
  pause.ReleaseForGood();  // the first run goes on
  const ProcessResult done = first.Finish();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err, "");
  EXPECT_EQ(ReadFile(dir_.File("out.bmp")), expected_);
  EXPECT_EQ(dir_.Names().size(), 3u) << "nothing left behind";
}

TEST_F(SafeOutputTest, EndingSignalInABatchLeavesNoEmptyOutputFolders) {
  // The first of two listed inputs is a FIFO fed in part, so that the run is
  // caught writing into the output folders it has made for it.
  ASSERT_EQ(mkdir(dir_.File("a").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.File("b").c_str(), 0700), 0);
  const std::string fifo = dir_.File("a/slow.ras");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  WriteFile(dir_.File("b/quick.ras"), ReadFile(picture_));
  WriteFile(dir_.File("list"), {'a', '/', 's', 'l', 'o', 'w', '.', 'r', 'a', 's', '\n', 'b',
                                '/', 'q', 'u', 'i', 'c', 'k', '.', 'r', 'a', 's', '\n'});
  Bytes part = test::MakeRas(2048, 2, 1024, {});  // 8 MiB of pixels
  part.resize(part.size() + (1 << 20), 0x5A);

  const int feed = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(feed, 0);
  Ras2BmpProcess run({"-j", "1", "--files-from", "list", "-d", "out/deeper"},
                     {.folder = dir_.path()});
  std::size_t fed = 0;
  bool caught = false;
  for (int tries = 0; tries < 5000 && !caught; ++tries) {
    const ssize_t put = write(feed, part.data() + fed, part.size() - fed);
    fed += put > 0 ? static_cast<std::size_t>(put) : 0;
    caught = fed == part.size() && std::filesystem::exists(dir_.File("out/deeper/a")) &&
             WritesATemporary(run.Pid(), {fifo, dir_.path()});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(caught) << "ras2bmp never wrote a temporary file";
  kill(run.Pid(), SIGTERM);
  const ProcessResult finished = run.Finish();
  close(feed);
  EXPECT_EQ(finished.signal, SIGTERM) << finished.status << finished.err;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out"))) << "empty output folders were left";
}

TEST_F(SafeOutputTest, RunsSharingAnOutputFolderDoNotUndoEachOther) {
  // One run per file, all at once, into one output tree (as xargs -P runs
  // them): the runs whose pictures are empty must not take away a folder in
  // which another run is writing.
  constexpr int kFolders = 12;
  std::vector<std::unique_ptr<Ras2BmpProcess>> runs;
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "s" + std::to_string(i);
    ASSERT_EQ(mkdir(dir_.File(folder).c_str(), 0700), 0);
    WriteFile(dir_.File(folder + "/empty.ras"), {});
    WriteFile(dir_.File(folder + "/big.ras"), test::RandomRas(1000, 500, i).file);
  }
  for (int i = 0; i < kFolders; ++i) {
    for (const char* name : {"empty", "big"}) {
      const std::string entry =
          std::string("s").append(std::to_string(i)).append("/").append(name).append(".ras");
      const std::string list = dir_.File("list-" + std::to_string(i) + name);
      WriteFile(list, Bytes(entry.begin(), entry.end()));
      runs.push_back(std::make_unique<Ras2BmpProcess>(
          std::vector<std::string>{"-j", "1", "--files-from", list, "-d", "out"},
          test::ProcessSetup{.folder = dir_.path()}));
    }
  }
  for (auto& run : runs) {
    run->Finish();
  }
  for (int i = 0; i < kFolders; ++i) {
    const std::string folder = "s" + std::to_string(i);
    EXPECT_EQ(ReadFile(dir_.File("out/" + folder + "/big.bmp")),
              test::SavedBmpOf(dir_.File(folder + "/big.ras")))
        << folder;
  }
}

TEST_F(SafeOutputTest, FileSizeLimitFailsTheFileAndLeavesNothingBehind) {
  for (const bool named : {false, true}) {
    WriteFile(dir_.File("out.bmp"), earlier_);
    const auto before = dir_.Names();
    const ProcessResult finished = test::RunRas2BmpProcess(
        {"picture.ras", "-o", "out.bmp"},
        {.folder = dir_.path(), .file_size_limit = 4096, .prepare = [named] {
           if (named) {
             test::RefuseUnnamedTemporaries();
           }
           // Ignored from the start (ras2bmp ignores it itself as well), so
           // that the write fails instead of the process being killed: what
           // matters here is what the failed write leaves.
           std::signal(SIGXFSZ, SIG_IGN);
         }});
    const char* what = named ? "named temporary" : "unnamed temporary";
    EXPECT_EQ(finished.status, 1) << what << ": " << finished.status;
    EXPECT_EQ(finished.err, "ras2bmp: picture.ras: Stream write error on out.bmp: File too large\n")
        << what;
    EXPECT_EQ(ReadFile(dir_.File("out.bmp")), earlier_) << what;
    EXPECT_EQ(dir_.Names(), before) << what;
  }
}

TEST_F(SafeOutputTest, StandardOutputIsWrittenAsItStands) {
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string output : {"/dev/stdout", "-"}) {
    {
      test::FifoReader reader(fifo);
      const int out = open(fifo.c_str(), O_WRONLY);
      Ras2BmpProcess run({"picture.ras", "-o", output},
                         {.folder = dir_.path(), .standard_output = out});
      close(out);
      EXPECT_EQ(run.Finish().status, 0) << output;
      EXPECT_EQ(reader.Take(), expected_) << output << " into a pipe";
    }
    const Bytes log = {'l', 'o', 'g', '\n'};
    WriteFile(dir_.File("log.txt"), log);
    const int out = open(dir_.File("log.txt").c_str(), O_WRONLY | O_APPEND);
    Ras2BmpProcess run({"picture.ras", "-o", output},
                       {.folder = dir_.path(), .standard_output = out});
    close(out);
    EXPECT_EQ(run.Finish().status, 0) << output;
    Bytes wanted = log;
    wanted.insert(wanted.end(), expected_.begin(), expected_.end());
    EXPECT_EQ(ReadFile(dir_.File("log.txt")), wanted) << output << " appended to a file";
  }
}

TEST_F(SafeOutputTest, OutputThatIsTheInputIsRefusedEveryWay) {
  std::filesystem::create_symlink("picture.ras", dir_.File("link.bmp"));
  std::filesystem::create_hard_link(picture_, dir_.File("hard.bmp"));
  const Bytes before = ReadFile(picture_);
  const struct {
    std::vector<std::string> args;
    bool from_standard_input;
  } cases[] = {
      {{"picture.ras", "-o", picture_}, false},   {{"picture.ras", "-o", "./picture.ras"}, false},
      {{"picture.ras", "-o", "link.bmp"}, false}, {{"picture.ras", "-o", "hard.bmp"}, false},
      {{"-", "-o", "picture.ras"}, true},
  };
  for (const auto& c : cases) {
    const int in = c.from_standard_input ? open(picture_.c_str(), O_RDONLY) : -1;
    Ras2BmpProcess run(c.args, {.folder = dir_.path(), .standard_input = in});
    if (in >= 0) {
      close(in);
    }
    const ProcessResult finished = run.Finish();
    EXPECT_EQ(finished.status, 1) << c.args[2];
    EXPECT_NE(finished.err.find("the output would replace the input"), std::string::npos)
        << c.args[2] << ": " << finished.err;
    EXPECT_EQ(ReadFile(picture_), before) << c.args[2];
  }
  // FILE.ras: its BMP beside it is a link back to it.
  std::filesystem::create_symlink("picture.ras", dir_.File("picture.bmp"));
  EXPECT_EQ(test::RunRas2BmpProcess({"picture.ras"}, {.folder = dir_.path()}).status, 1);
  EXPECT_EQ(ReadFile(picture_), before);
}

// A close that reports a failed write fails the file, and a file reported
// as failed does not keep its name: a new one is gone, a replaced one is
// the old file still. A later -n converts it.
TEST_F(SafeOutputTest, AFileWhoseCloseFailsIsReportedAndKeepsNoName) {
  const Bytes old = {'o', 'l', 'd'};
  for (const bool named : {false, true}) {
    for (const bool existing : {false, true}) {
      const std::string what =
          std::string(named ? "named" : "unnamed") + (existing ? ", replacing" : ", new");
      std::filesystem::remove(dir_.File("out.bmp"));
      if (existing) {
        WriteFile(dir_.File("out.bmp"), old);
      }
      const ProcessResult failed = test::RunRas2BmpProcess(
          {"picture.ras", "-o", "out.bmp"}, {.folder = dir_.path(), .prepare = [named] {
                                               if (named) {
                                                 test::RefuseUnnamedTemporaries();
                                               }
                                               test::FailClosesFrom(4);  // past the input
                                             }});
      if (failed.status == 125 && failed.err.starts_with("cannot prepare")) {
        GTEST_SKIP() << failed.err;
      }
      EXPECT_EQ(failed.status, 1) << what;
      EXPECT_EQ(failed.err,
                "ras2bmp: picture.ras: Stream write error on out.bmp: Input/output error\n")
          << what;
      if (existing) {
        EXPECT_EQ(ReadFile(dir_.File("out.bmp")), old) << what;
      } else {
        EXPECT_FALSE(std::filesystem::exists(dir_.File("out.bmp"))) << what;
      }
      for (const std::string& name : dir_.Names()) {
        EXPECT_FALSE(name.starts_with(".tolvane-")) << what << ": " << name;
      }
      if (!existing) {
        const ProcessResult again = test::RunRas2BmpProcess({"-n", "picture.ras", "-o", "out.bmp"},
                                                            {.folder = dir_.path()});
        EXPECT_EQ(again.status, 0) << what << ": " << again.err;
        EXPECT_EQ(ReadFile(dir_.File("out.bmp")), expected_) << what;
      }
    }
  }
}

// A new file on a local disk is named without a flush of its own (as a
// copy is): a failing fdatasync changes nothing there.
TEST_F(SafeOutputTest, ANewFileOnALocalDiskIsNotFlushedBeforeItsName) {
  const ProcessResult written =
      test::RunRas2BmpProcess({"picture.ras", "-o", "out.bmp"},
                              {.folder = dir_.path(), .prepare = [] { test::FailDataFlushes(); }});
  if (written.status == 125 && written.err.starts_with("cannot prepare")) {
    GTEST_SKIP() << written.err;
  }
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(ReadFile(dir_.File("out.bmp")), expected_);
}

TEST_F(SafeOutputTest, FifosWithNobodyAtTheOtherEndDoNotHang) {
  ASSERT_EQ(mkfifo(dir_.File("in.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo(dir_.File("out.fifo").c_str(), 0600), 0);
  const ProcessResult read =
      test::RunRas2BmpProcess({"in.fifo", "-o", "out.bmp"}, {.folder = dir_.path()});
  EXPECT_EQ(read.status, 1);
  EXPECT_EQ(read.err, "ras2bmp: in.fifo: the file is empty\n");
  const ProcessResult written =
      test::RunRas2BmpProcess({"picture.ras", "-o", "out.fifo"}, {.folder = dir_.path()});
  EXPECT_EQ(written.status, 1);
  EXPECT_EQ(written.err,
            "ras2bmp: picture.ras: Cannot create file out.fifo: a FIFO with no reader\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("out.bmp")));
}

TEST_F(SafeOutputTest, MemoryStaysFlatForEveryKindOfTarget) {
  // 65535 x 4096 pixels, 512 MiB, in a sparse file: read as zeros, written
  // in full.
  const std::string big = dir_.File("big.ras");
  WriteFile(big, test::MakeRas(65535, 4096, 1, {}));
  constexpr std::uint64_t kPicture = std::uint64_t{65535} * 2 * 4096;
  std::filesystem::resize_file(big, 14 + kPicture);
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string format : {"bmp", "png"}) {
    for (const std::string target : {"/dev/null", "pipe", "file"}) {
      std::optional<std::thread> drain;
      std::uint64_t drained = 0;
      int out = -1;
      std::string output = target == "file" ? dir_.File("big." + format) : target;
      if (target == "pipe") {
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        out = open(fifo.c_str(), O_WRONLY);
        fcntl(reader, F_SETFL, 0);
        drain.emplace([reader, &drained] {
          std::vector<char> buffer(1 << 20);
          for (ssize_t got; (got = read(reader, buffer.data(), buffer.size())) > 0;) {
            drained += static_cast<std::uint64_t>(got);
          }
          close(reader);
        });
        output = "/dev/stdout";
      }
      Ras2BmpProcess run({"big.ras", "--format", format, "-o", output},
                         {.folder = dir_.path(), .standard_output = out});
      if (out >= 0) {
        close(out);
      }
      const ProcessResult finished = run.Finish();
      if (drain) {
        drain->join();
        if (format == "bmp") {
          EXPECT_EQ(drained, 66 + kPicture + 2 * 4096);  // rows of 131070 bytes and 2 of fill
        } else {
          EXPECT_GT(drained, 0u);
        }
      }
      EXPECT_EQ(finished.status, 0) << target << ": " << finished.err;
      std::cout << "ras2bmp, 512 MiB picture as " << format << " to " << target
                << ": peak resident " << finished.max_resident_kib / 1024.0 << " MiB\n";
      if (test::kMemoryIsMeasurable) {
        EXPECT_LT(finished.max_resident_kib, 32 * 1024) << format << " to " << target;
      }
      std::filesystem::remove(dir_.File("big." + format));
    }
  }
}

}  // namespace
}  // namespace tolvane
