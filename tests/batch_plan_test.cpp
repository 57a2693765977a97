// The plan of a run, made before anything is written: each input's output,
// in the order of the inputs, and the inputs refused with their reason.
#include "cli/batch_plan.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/options.h"
#include "file_bytes.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Runs from inside a folder of its own, so that names stay short.
class BatchPlanTest : public ::testing::Test {
 protected:
  BatchPlanTest() {
    fs::create_directories(dir_.File("scans/2024"));
    fs::create_directories(dir_.File("scans/empty"));
    test::WriteFile(dir_.File("scans/s1.ras"), test::Bytes(20, 1));
    test::WriteFile(dir_.File("scans/notes.txt"), test::Bytes(5, 1));
    test::WriteFile(dir_.File("scans/2024/s2.RAS"), test::Bytes(30, 1));
    test::WriteFile(dir_.File("t.ras"), test::Bytes(40, 1));
    test::WriteFile(dir_.File("t.RAS"), test::Bytes(41, 1));
    test::WriteFile(dir_.File("u.ras"), test::Bytes(42, 1));
    old_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  ~BatchPlanTest() override { fs::current_path(old_); }

  struct Planned {
    std::vector<std::string> jobs;      // "INPUT -> OUTPUT SIZE"
    std::vector<std::string> refused;   // "INPUT -> OUTPUT", refused or repeated
    std::vector<std::string> failures;  // "PATH: MESSAGE", as reported
    std::size_t failed = 0;
  };

  static Planned Plan(const Ras2BmpOptions& options, unsigned threads) {
    Planned planned;
    const BatchPlan plan = PlanBatch(options, threads, 4, [&](const PlanRefusal& refusal) {
      planned.failures.push_back(refusal.path + ": " + refusal.message);
    });
    for (const PlannedFile& file : plan.files) {
      const std::string line = plan.InputShown(file) + " -> " + plan.OutputShown(file);
      if (file.state == PlannedFile::State::kJob) {
        planned.jobs.push_back(line + " " + std::to_string(file.bytes));
      } else {
        planned.refused.push_back(line);
      }
    }
    planned.failed = plan.failed;
    return planned;
  }

  test::TempDir dir_;
  fs::path old_;
};

TEST_F(BatchPlanTest, EachInputGetsItsOutputAndTheEarlierOneWinsAnOutputOfTwo) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Ras2BmpOptions options;
    options.inputs = {"t.ras", "u.ras", "t.RAS", "./u.ras", "scans"};
    const Planned planned = Plan(options, threads);
    EXPECT_EQ(planned.jobs, (std::vector<std::string>{"t.ras -> t.bmp 40", "u.ras -> u.bmp 42"}));
    EXPECT_EQ(planned.refused.size(), 2u);  // t.RAS, and u.ras named again
    EXPECT_EQ(planned.failures,
              (std::vector<std::string>{"t.RAS: t.bmp is also the output of t.ras",
                                        "scans: is a folder; -r converts the ras files in it"}));
    EXPECT_EQ(planned.failed, 2u);
  }
}

TEST_F(BatchPlanTest, AFolderWalkedIsLaidOutBelowTheOutputFolderFromItsInside) {
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Ras2BmpOptions options;
    options.inputs = {"scans", "t.ras"};
    options.recursive = true;
    options.output_dir = "out";
    const Planned planned = Plan(options, threads);
    EXPECT_EQ(planned.jobs,
              (std::vector<std::string>{"scans/2024/s2.RAS -> out/2024/s2.bmp 30",
                                        "scans/s1.ras -> out/s1.bmp 20", "t.ras -> out/t.bmp 40"}));
    EXPECT_TRUE(planned.failures.empty());
    EXPECT_EQ(planned.failed, 0u);
  }
}

TEST_F(BatchPlanTest, ListedNamesKeepTheirPathBelowTheOutputFolderAndNoneLeadsOut) {
  const std::string list = "./scans/s1.ras\n../t.ras\nscans/../t.ras\nu.ras\n";
  test::WriteFile(dir_.File("list"), test::Bytes(list.begin(), list.end()));
  Ras2BmpOptions options;
  options.files_from = {"list"};
  options.output_dir = "out";
  const Planned planned = Plan(options, 1);
  EXPECT_EQ(planned.jobs,
            (std::vector<std::string>{"./scans/s1.ras -> out/scans/s1.bmp 20",
                                      "scans/../t.ras -> out/t.bmp 40", "u.ras -> out/u.bmp 42"}));
  EXPECT_EQ(
      planned.failures,
      (std::vector<std::string>{"../t.ras: the name leads out of the output folder with '..'"}));
  EXPECT_EQ(planned.failed, 1u);
}

// Listed names below -d in folders that change from one name to the next
// and back, spelled with a doubled or trailing slash or as "-": each goes
// to its own place, and a file listed again is one input.
TEST_F(BatchPlanTest, ListedNamesInAlternatingFoldersEachKeepTheirOwnPlace) {
  fs::create_directories(dir_.File("scans/2025"));
  test::WriteFile(dir_.File("scans/2025/s3.ras"), test::Bytes(50, 1));
  const std::string list =
      "scans/2024/s2.RAS\nt.ras\nscans/2024/s2.RAS\nscans/2025/s3.ras\n./scans//s1.ras\nu.ras/\n"
      "scans/s1.ras\nscans/2024/s2.RAS/\n-\n";
  test::WriteFile(dir_.File("list"), test::Bytes(list.begin(), list.end()));
  Ras2BmpOptions options;
  options.files_from = {"list"};
  options.output_dir = "out";
  const Planned planned = Plan(options, 1);
  EXPECT_EQ(
      planned.jobs,
      (std::vector<std::string>{
          "scans/2024/s2.RAS -> out/scans/2024/s2.bmp 30", "t.ras -> out/t.bmp 40",
          "scans/2025/s3.ras -> out/scans/2025/s3.bmp 50", "./scans//s1.ras -> out/scans/s1.bmp 20",
          "u.ras/ -> out/u.bmp 0", "./- -> out/-.bmp 0"}));
  EXPECT_EQ(planned.refused,
            (std::vector<std::string>{"scans/2024/s2.RAS -> out/scans/2024/s2.bmp",
                                      "scans/s1.ras -> out/scans/s1.bmp",
                                      "scans/2024/s2.RAS/ -> out/scans/2024/s2.bmp"}));
  EXPECT_EQ(planned.failures, (std::vector<std::string>{
                                  "scans/2024/s2.RAS/: out/scans/2024/s2.bmp is also the output "
                                  "of scans/2024/s2.RAS"}));
}

// One file reached again under the same name in the same folder is one
// input, wherever the names lie in the order; under another name (a hard
// link), or the same name in another folder, it is an input of its own.
TEST_F(BatchPlanTest, AFileReachedAgainByTheSameNameInTheSameFolderIsOneInput) {
  fs::create_directories(dir_.File("other"));
  fs::create_hard_link(dir_.File("t.ras"), dir_.File("link.ras"));
  fs::create_hard_link(dir_.File("t.ras"), dir_.File("other/t.ras"));
  fs::create_hard_link(dir_.File("scans/s1.ras"), dir_.File("other/s1.ras"));
  fs::create_directory_symlink("scans", dir_.File("alias"));
  for (const unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    Ras2BmpOptions options;
    options.inputs = {"t.ras",      "alias/s1.ras", "link.ras",       "./t.ras", "other/t.ras",
                      "./link.ras", "other/s1.ras", "scans/../t.ras", "scans",   "other/./t.ras"};
    options.recursive = true;
    const Planned planned = Plan(options, threads);
    EXPECT_EQ(planned.jobs,
              (std::vector<std::string>{"t.ras -> t.bmp 40", "alias/s1.ras -> alias/s1.bmp 20",
                                        "link.ras -> link.bmp 40", "other/t.ras -> other/t.bmp 40",
                                        "other/s1.ras -> other/s1.bmp 20",
                                        "scans/2024/s2.RAS -> scans/2024/s2.bmp 30"}));
    EXPECT_EQ(
        planned.refused,
        (std::vector<std::string>{
            "./t.ras -> ./t.bmp", "./link.ras -> ./link.bmp", "scans/../t.ras -> scans/../t.bmp",
            "scans/s1.ras -> scans/s1.bmp", "other/./t.ras -> other/./t.bmp"}));
    EXPECT_TRUE(planned.failures.empty());
  }
}

}  // namespace
}  // namespace tolvane
