// The control group's processor quota, read from a system of the test's
// own making (SetSystemRootForTests).
#include "cli/cpu_quota.h"

#include <gtest/gtest.h>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/batch_run.h"
#include "file_bytes.h"
#include "io/test_hooks.h"
#include "ras2bmp_process.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The quota is divided by the period and rounded up: 150000 over 100000 is 1.5 and becomes 2. A
// quota of 0 still gives 1, so a limit never leaves no processor at all. "max", a period of 0 or
// none, and a quota that is negative or no number all mean no limit.
TEST(CpuMaxTest, OneCpuMaxIsItsQuotaOverItsPeriodRoundedUp) {
  const std::map<std::string, std::optional<unsigned>> cases = {
      {"max 100000", std::nullopt}, {"200000 100000", 2u},    {"150000 100000", 2u},
      {"100001 100000", 2u},        {"50000 100000", 1u},     {"1000 100000", 1u},
      {"400000 100000\n", 4u},      {"0 100000", 1u},         {"100000 0", std::nullopt},
      {"", std::nullopt},           {"100000", std::nullopt}, {"x 100000", std::nullopt},
      {"-5 100000", std::nullopt},  {"800000 200000", 4u},
  };
  for (const auto& [text, processors] : cases) {
    EXPECT_EQ(ProcessorsOfCpuMax(text), processors) << text;
  }
}

class CpuQuotaTest : public ::testing::Test {
 protected:
  // The root is kept outside the fixture and would carry over into the next test, so it is set
  // back here.
  ~CpuQuotaTest() override { SetSystemRootForTests(""); }

  void Put(const std::string& path, const std::string& text) {
    // The path is joined as plain text, so it must begin with a slash.
    const fs::path file = dir_.path() + path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }

  test::TempDir dir_;
};

TEST_F(CpuQuotaTest, TheSmallestQuotaOfTheGroupAndTheGroupsAboveIt) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::optional<unsigned> processors;
  };
  // The fourth field is the part of the group tree that is mounted, the fifth the place where it
  // is mounted. The proc line is there to be passed over.
  const std::string mounted =
      "25 1 0:22 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n"
      "26 1 0:5 / /proc rw - proc proc rw\n";
  const std::string v2 = "0::/job/step/task\n";
  // A group without a cpu.max sets no limit, and the groups above it still count. In the second
  // case 600000 gives 6 and 150000 gives 2, so the answer is 2. Where /outer is the mounted top,
  // /outer/job lies at job below the mount point, whose \040 stands for a space; 250000 gives 3
  // and 400000 gives 4, so 3 holds.
  const std::vector<Case> cases = {
      {"the group's own",
       {{"/proc/self/cgroup", v2},
        {"/proc/self/mountinfo", mounted},
        {"/sys/fs/cgroup/job/step/task/cpu.max", "300000 100000\n"}},
       3u},
      {"a group above is tighter",
       {{"/proc/self/cgroup", v2},
        {"/proc/self/mountinfo", mounted},
        {"/sys/fs/cgroup/job/step/task/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/job/step/cpu.max", "600000 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "150000 100000\n"}},
       2u},
      {"no group sets one",
       {{"/proc/self/cgroup", v2},
        {"/proc/self/mountinfo", mounted},
        {"/sys/fs/cgroup/job/step/task/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"less than one processor",
       {{"/proc/self/cgroup", v2},
        {"/proc/self/mountinfo", mounted},
        {"/sys/fs/cgroup/job/step/cpu.max", "20000 100000\n"}},
       1u},
      {"cgroup v1: no unified group",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n3:memory:/job\n"},
        {"/proc/self/mountinfo", mounted},
        {"/sys/fs/cgroup/job/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"mounted elsewhere, its top a group of its own",
       {{"/proc/self/cgroup", "0::/outer/job\n"},
        {"/proc/self/mountinfo", "30 1 0:40 /outer /mnt/cg\\040tree rw - cgroup2 cgroup2 rw\n"},
        {"/mnt/cg tree/job/cpu.max", "250000 100000\n"},
        {"/mnt/cg tree/cpu.max", "400000 100000\n"}},
       3u},
      {"no mountinfo: the usual place",
       {{"/proc/self/cgroup", "0::/job\n"}, {"/sys/fs/cgroup/job/cpu.max", "200000 100000"}},
       2u},
  };
  for (const Case& c : cases) {
    // Each case has a folder of its own, since a cpu.max left by one could tighten the next.
    test::TempDir dir;
    for (const auto& [path, text] : c.files) {
      const fs::path file = dir.path() + path;
      fs::create_directories(file.parent_path());
      std::ofstream(file) << text;
    }
    SetSystemRootForTests(dir.path());
    EXPECT_EQ(CpuQuota(), c.processors) << c.what;
  }
}

TEST_F(CpuQuotaTest, TheDefaultJobsAreNoMoreThanTheQuotaAllows) {
  SetSystemRootForTests(dir_.path());  // nothing there: no quota
  const unsigned unlimited = ProcessorCount();
  Put("/proc/self/cgroup", "0::/job\n");
  Put("/sys/fs/cgroup/job/cpu.max", "100000 100000\n");
  EXPECT_EQ(ProcessorCount(), 1u);
  Put("/sys/fs/cgroup/job/cpu.max", "max 100000\n");
  // The same number as before the quota shows that the files are read again at each call, not once
  // for the process.
  EXPECT_EQ(ProcessorCount(), unlimited);
  // A quota above the processors it may run on leaves their number.
  Put("/sys/fs/cgroup/job/cpu.max", std::to_string(100000ull * (unlimited + 3)) + " 100000\n");
  EXPECT_EQ(ProcessorCount(), unlimited);
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// How many descriptors the process holds on `file`.
// Descriptors on `file` in the process, counted once for each descriptor
// table: its threads may share one, or have tables of their own.
int DescriptorsOn(pid_t pid, const std::string& file) {
  int count = 0;
  std::vector<pid_t> tables;  // one thread of each table counted
  std::error_code error;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : fs::directory_iterator(tasks, error)) {
    const pid_t thread = static_cast<pid_t>(std::stol(task.path().filename().string()));
    const bool counted = std::any_of(tables.begin(), tables.end(), [&](pid_t other) {
      // kcmp gives 0 when both threads share one descriptor table. Any other result, a failed call
      // included, counts the thread as having its own table.
      return syscall(SYS_kcmp, other, thread, KCMP_FILES, 0, 0) == 0;
    });
    if (counted) {
      continue;
    }
    tables.push_back(thread);
    std::error_code unlisted;
    for (const auto& entry : fs::directory_iterator(task.path() / "fd", unlisted)) {
      std::error_code unreadable;
      // A descriptor closed since the folder was listed gives an empty path, which matches
      // nothing. The link is compared as it stands, so `file` must be the resolved path.
      count += fs::read_symlink(entry.path(), unreadable) == file ? 1 : 0;
    }
  }
  return count;
}

// Through the process: a quota of one processor makes the default one job.
// Each job held at its first file's name holds the pause's FIFO open.
TEST_F(CpuQuotaTest, AProcessGivenAQuotaOfOneConvertsOneFileAtATime) {
  // With fewer than three processors the run without a quota could not start three jobs.
  if (ProcessorCount() < 3) {
    GTEST_SKIP() << "this process may run on fewer than three processors";
  }
  for (const char* name : {"a.ras", "b.ras", "c.ras"}) {
    test::WriteFile(dir_.File(name), test::RandomRas(3, 2, 1).file);
  }
  Put("/system/proc/self/cgroup", "0::/job\n");
  for (const auto& [quota, jobs] : {std::pair{"100000 100000\n", 1}, {"max 100000\n", 3}}) {
    Put("/system/sys/fs/cgroup/job/cpu.max", quota);
    test::PausePoint pause(dir_.File("pause.fifo"));
    // The links under /proc show resolved paths, so a temporary folder reached through a symbolic
    // link would never match. The FIFO must exist by now, or canonical throws.
    const std::string fifo = fs::canonical(dir_.File("pause.fifo")).string();
    test::Ras2BmpProcess run(
        {"a.ras", "b.ras", "c.ras", "-d", "out"},
        {.folder = dir_.path(),
         .environment = {pause.Environment(), "TOLVANE_TEST_SYSTEM_ROOT=" + dir_.File("system")}});
    ASSERT_TRUE(pause.Reached()) << quota;
    // Every job that runs reaches the pause in a moment; no more come.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (DescriptorsOn(run.Pid(), fifo) < jobs && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The loop above ends as soon as the expected number is reached, which for a quota of one is
    // at the first job. This wait gives a job too many the time to open the FIFO and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(DescriptorsOn(run.Pid(), fifo), jobs) << quota;
    // The jobs are held at the pause until this, so it must come before Finish.
    pause.ReleaseForGood();
    EXPECT_EQ(run.Finish().status, 0) << quota;
    fs::remove_all(dir_.File("out"));
  }
}

}  // namespace
}  // namespace tolvane
