#include "cli/ras2bmp.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "test_files.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

struct Outcome {
  int status;
  std::string out, err;
};

Outcome RunCommand(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = RunRas2Bmp(args, out, err);
  return {status, out.str(), err.str()};
}

class Ras2BmpTest : public ::testing::Test {
 protected:
  Ras2BmpTest() {
    WriteFile(picture_, test::MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels()));
  }

  test::TempDir dir_;
  std::string picture_ = dir_.File("picture.ras");
};

TEST_F(Ras2BmpTest, EachInputBecomesABmpBesideItAndFailuresAreReported) {
  const std::string missing = dir_.File("missing.ras");
  const std::string second = dir_.File("second.RAS");
  WriteFile(second, test::MakeRas(2, 1, 1, {0x07E0, 0x001F}));

  const Outcome outcome = RunCommand({picture_, missing, second});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ras2bmp: " + missing + ": Cannot open file " + missing + "\n");
  EXPECT_EQ(ReadFile(dir_.File("picture.bmp")), test::SavedBmpOf(picture_));
  EXPECT_EQ(ReadFile(dir_.File("second.bmp")), test::SavedBmpOf(second));
}

TEST_F(Ras2BmpTest, OutputOptionNamesTheFile) {
  const std::string named = dir_.File("named.bmp");
  EXPECT_EQ(RunCommand({picture_, "-o", named}).status, 0);
  EXPECT_EQ(ReadFile(named), test::SavedBmpOf(picture_));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("picture.bmp")));
}

TEST_F(Ras2BmpTest, OutputThatWouldReplaceTheInputIsRefused) {
  const Bytes before = ReadFile(picture_);
  const Outcome outcome = RunCommand({picture_, "-o", picture_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_NE(outcome.err.find("would replace the input"), std::string::npos);
  EXPECT_EQ(ReadFile(picture_), before);
}

TEST_F(Ras2BmpTest, CommandLineMistakesExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--frobnicate", "a.ras"}, {"a.ras", "-o"}, {"a.ras", "b.ras", "-o", "c.bmp"}};
  for (const auto& args : cases) {
    const Outcome outcome = RunCommand(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_NE(outcome.err.find("Try 'ras2bmp --help'"), std::string::npos);
  }
}

TEST_F(Ras2BmpTest, HelpAndVersionGoToStandardOutput) {
  EXPECT_EQ(RunCommand({"--help"}).status, 0);
  EXPECT_NE(RunCommand({"--help"}).out.find("Usage: ras2bmp FILE.ras..."), std::string::npos);
  EXPECT_EQ(RunCommand({"--version"}).out, "ras2bmp (Tolvane) 1.0\n");
}

TEST_F(Ras2BmpTest, TheInstalledCommandConvertsAFile) {
  const std::string command = std::string("'") + RAS2BMP_PATH + "' '" + picture_ + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(dir_.File("picture.bmp")), test::SavedBmpOf(picture_));
}

}  // namespace
}  // namespace tolvane
