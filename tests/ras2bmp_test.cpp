/*
 * Runs the ras2bmp command inside the test process and checks its exit status, its exact messages
 * and the files it leaves. Most tests build pictures in the fixture's own temporary folder, pass
 * arguments through RunCommand, and compare each output byte for byte with what test::SavedBmpOf
 * gives for the same input. Three go below the command line: two hand a BatchPlan and a convert
 * function straight to RunBatch, and one calls CheckRas2BmpOptions on filled option structs. The
 * statuses expected are 0 for success, 1 when an input or a write failed, and 2 for a mistake on
 * the command line. List names and some output names are relative, so tests that use them hold a
 * WorkingFolder guard while the command runs.
 */
#include "cli/ras2bmp.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <sstream>

#include "base/error.h"
#include "base/version.h"
#include "child_process.h"
#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/console.h"
#include "cli/options.h"
#include "convert/ras_to_bmp.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ReadFile;
using test::WriteFile;

// What one run leaves to check: its exit status and the complete text of both streams, so that a
// test can compare whole messages.
struct Outcome {
  int status;
  std::string out, err;
};

// The arguments start after the program name, so an empty list is a command line with nothing on
// it. `err_is_terminal` only tells the command what to assume; the text goes to a string stream
// either way.
Outcome RunCommand(std::vector<std::string> args, bool err_is_terminal = false) {
  std::ostringstream out, err;
  const int status = RunRas2Bmp(args, out, err, {.err = err_is_terminal});
  return {status, out.str(), err.str()};
}

// Every file below `folder`, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
  // A set, because the order in which a folder is walked is unspecified and tests compare complete
  // contents.
  std::set<std::string> files;
  // The iterator does not descend into links to folders, and is_directory() looks through a link,
  // so such a link is neither listed nor entered.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory()) {
      // fs::relative resolves links first, so a link to a file appears under the path of its
      // target, which may begin with "..".
      files.insert(fs::relative(entry.path(), folder).string());
    }
  }
  return files;
}

// Makes `folder` the working folder until the guard goes, also when an
// assertion ends the test early.
class WorkingFolder {
 public:
  // The old folder is stored by the initializer, before the body changes it; reading it in the
  // body after the change would make the guard restore the wrong folder.
  explicit WorkingFolder(const std::string& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingFolder() { fs::current_path(previous_); }
  // A copy would restore the folder a second time, at a moment nobody expects.
  WorkingFolder(const WorkingFolder&) = delete;
  WorkingFolder& operator=(const WorkingFolder&) = delete;

 private:
  fs::path previous_;
};

// GoogleTest builds a new fixture object for each test, so files made by one test are not in the
// folder of the next.
class Ras2BmpTest : public ::testing::Test {
 protected:
  // The member initializers have run by the time this body does, so `picture_` already holds its
  // path.
  Ras2BmpTest() {
    WriteFile(picture_, test::MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels()));
  }

  // A ras file of random pixels at `name` below the test's folder, its
  // folders made; its size varies with `seed`.
  std::string MakePicture(const std::string& name, std::uint32_t seed) {
    const std::string path = dir_.File(name);
    // Making folders that already exist is no error, so several pictures can share a parent.
    fs::create_directories(fs::path(path).parent_path());
    // Width runs from 1 to 7 and rows from 1 to 5: seed 8 gives 1 + 8 % 7 = 2 pixels by 1 + 8 % 5
    // = 4 rows. The pair repeats only after 35 seeds, and the odd widths among them exercise rows
    // that need fill bytes.
    WriteFile(path,
              test::RandomRas(static_cast<std::uint16_t>(1 + seed % 7), 1 + seed % 5, seed).file);
    return path;
  }

  // Must stay declared before `picture_`, whose initializer calls it; members are initialized in
  // the order of declaration.
  test::TempDir dir_;
  std::string picture_ = dir_.File("picture.ras");
};

TEST_F(Ras2BmpTest, EachInputBecomesABmpBesideItAndFailuresAreReported) {
  const std::string missing = dir_.File("missing.ras");
  // The capital extension shows that the ending is replaced whatever its case: second.RAS becomes
  // second.bmp.
  const std::string second = dir_.File("second.RAS");
  WriteFile(second, test::MakeRas(2, 1, 1, {0x07E0, 0x001F}));

  // The missing file stands between two good ones, so the second output proves that a failure does
  // not end the run.
  const Outcome outcome = RunCommand({picture_, missing, second});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ras2bmp: " + missing + ": Cannot open file " + missing +
                             ": No such file or directory\n");
  EXPECT_EQ(ReadFile(dir_.File("picture.bmp")), test::SavedBmpOf(picture_));
  EXPECT_EQ(ReadFile(dir_.File("second.bmp")), test::SavedBmpOf(second));
}

TEST_F(Ras2BmpTest, OutputOptionNamesTheFile) {
  const std::string named = dir_.File("named.bmp");
  EXPECT_EQ(RunCommand({picture_, "-o", named}).status, 0);
  EXPECT_EQ(ReadFile(named), test::SavedBmpOf(picture_));
  // With -o nothing may appear at the default place beside the input.
  EXPECT_FALSE(fs::exists(dir_.File("picture.bmp")));
}

TEST_F(Ras2BmpTest, ParallelAndOneAtATimeWriteTheSameFiles) {
  std::vector<std::string> inputs;
  for (std::uint32_t i = 0; i < 40; ++i) {
    inputs.push_back(MakePicture("in/p" + std::to_string(i) + ".ras", i));
  }
  // The same inputs go through eight jobs and through one; both must match the same expected
  // bytes, and so each other.
  for (const char* jobs : {"8", "1"}) {
    // A folder for each pass, so that files of the first pass cannot stand in for ones the second
    // failed to write.
    const std::string out = dir_.File(std::string("out-") + jobs);
    std::vector<std::string> args = {"-j", jobs, "-d", out};
    args.insert(args.end(), inputs.begin(), inputs.end());
    const Outcome outcome = RunCommand(args);
    // Stops at once with the command's own message, instead of going on to 40 mismatched files.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    for (const std::string& input : inputs) {
      // Inputs given as file arguments land directly in the -d folder under their bare name, so
      // in/p7.ras becomes p7.bmp.
      const std::string name = fs::path(input).stem().string() + ".bmp";
      EXPECT_EQ(ReadFile(out + "/" + name), test::SavedBmpOf(input)) << jobs << " jobs: " << name;
    }
  }
}

TEST_F(Ras2BmpTest, RecursiveWithOutputFolderReproducesTheTreeOfRasFilesOnly) {
  const std::string scans = dir_.File("scans");
  // Maps each output, relative to the -d folder, to the input it must come from. Anything the tree
  // holds beyond these entries must give no output, since the set of files is compared exactly
  // below.
  const std::map<std::string, std::string> converted = {
      {"2024/jan/s1.bmp", MakePicture("scans/2024/jan/s1.ras", 1)},
      {"2024/jan/S2.bmp", MakePicture("scans/2024/jan/S2.RAS", 2)},
      {"2024/feb/x.bmp", MakePicture("scans/2024/feb/x.Ras", 3)},
      {"top.bmp", MakePicture("scans/top.ras", 4)},
      {"odd.ras/inner.bmp", MakePicture("scans/odd.ras/inner.ras", 5)},  // a folder named .ras
      {"linked.bmp", MakePicture("elsewhere/linked.ras", 6)},
      {"plain.bmp", MakePicture("single/plain.ras", 7)},  // a file argument: straight into -d
  };
  // A link target is relative to the folder of the link, so this one leads from scans to its
  // sibling elsewhere. The output takes the link's name and place, not those of its target.
  fs::create_symlink("../elsewhere/linked.ras", scans + "/linked.ras");
  // If this link were followed, the picture made on the next line would turn up as
  // 2024/not-followed/behind-the-link.bmp and break the comparison of the sets.
  fs::create_directory_symlink("../../elsewhere", scans + "/2024/not-followed");
  MakePicture("elsewhere/behind-the-link.ras", 8);
  WriteFile(scans + "/notes.txt", {'h', 'i'});
  WriteFile(scans + "/2024/old.bmp", {'B', 'M'});
  // A file called just "ras" has no extension, so it is not a ras file by name.
  WriteFile(scans + "/2024/ras", {1, 2, 3});
  // The pipe has a matching name, so only its file type rules it out. Opening it for reading would
  // normally block, as nothing writes to it.
  ASSERT_EQ(mkfifo((scans + "/pipe.ras").c_str(), 0600), 0);
  // Taken after the last file is made and before the run, to show later that the run wrote nothing
  // among its inputs.
  const std::set<std::string> before = FilesBelow(scans);

  const std::string out = dir_.File("out/new");  // made, parents too
  const Outcome outcome = RunCommand({"-r", "-d", out, scans, dir_.File("single/plain.ras")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::set<std::string> expected;
  for (const auto& [output, input] : converted) {
    expected.insert(output);
    EXPECT_EQ(ReadFile(out + "/" + output), test::SavedBmpOf(input)) << output;
  }
  EXPECT_EQ(FilesBelow(out), expected);
  EXPECT_EQ(FilesBelow(scans), before);
}

// A link below the output folder leads the run's files only where its
// owner, the user who runs it or root, chose: another user's link there
// could send them anywhere.
TEST_F(Ras2BmpTest, OutputFoldersThroughLinksOfTheUserAloneAreEntered) {
  // The folder names under `in` match the two links made below: own/a.ras would be written through
  // out/own, and theirs/b.ras through out/theirs.
  const std::string own = MakePicture("in/own/a.ras", 1);
  const std::string theirs = MakePicture("in/theirs/b.ras", 2);
  const std::string out = dir_.File("out");
  fs::create_directories(out);
  fs::create_directories(dir_.File("elsewhere"));
  fs::create_directories(dir_.File("victim"));
  // Has the very name that the output of b.ras would get, so following the link would overwrite
  // these bytes.
  WriteFile(dir_.File("victim/b.bmp"), {'k', 'e', 'p', 't'});
  fs::create_directory_symlink("../elsewhere", out + "/own");
  fs::create_directory_symlink("../victim", out + "/theirs");
  // Skipped rather than failed for other users, because changing an owner takes root's rights.
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can give a link another owner";
  }
  // lchown changes the link itself, where chown would change the folder it points to. The run is
  // root's here, so any other id makes the link another user's.
  ASSERT_EQ(lchown((out + "/theirs").c_str(), 65534, 65534), 0);

  const Outcome outcome = RunCommand({"-r", "-d", out, dir_.File("in")});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ras2bmp: " + theirs + ": Cannot open folder " + out +
                             "/theirs: a symbolic link of another user, not followed\n");
  // The link left with its maker was followed: out/own/a.bmp really lies in elsewhere.
  EXPECT_EQ(ReadFile(dir_.File("elsewhere/a.bmp")), test::SavedBmpOf(own));
  EXPECT_EQ(ReadFile(dir_.File("victim/b.bmp")), (Bytes{'k', 'e', 'p', 't'}));
}

TEST_F(Ras2BmpTest, RecursiveWithoutOutputFolderWritesBesideEachInput) {
  const std::string deep = MakePicture("scans/a/b/deep.RAS", 1);
  const std::string top = MakePicture("scans/top.ras", 2);
  // The trailing slash must not disturb how the output paths are formed.
  const Outcome outcome = RunCommand({"--recursive", dir_.File("scans/")});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The exact set shows that the inputs remain and that each gained one neighbour.
  EXPECT_EQ(FilesBelow(dir_.File("scans")),
            (std::set<std::string>{"a/b/deep.RAS", "a/b/deep.bmp", "top.ras", "top.bmp"}));
  EXPECT_EQ(ReadFile(dir_.File("scans/a/b/deep.bmp")), test::SavedBmpOf(deep));
  EXPECT_EQ(ReadFile(dir_.File("scans/top.bmp")), test::SavedBmpOf(top));
}

TEST_F(Ras2BmpTest, GnuOptionFormsAllWork) {
  MakePicture("scans/2024/s1.ras", 1);
  const std::string scans = dir_.File("scans");
  // OUT is a marker replaced below. The first form bundles -r, -q and -j with its value 2
  // attached; the second shortens long names as far as they stay unique; the last attaches a
  // folder to -d inside a bundle and ends the options with "--".
  const std::vector<std::vector<std::string>> forms = {
      {"-rqj2", "-d", "OUT", scans},
      {"--recur", "--output-d=OUT", "--jo=3", scans},
      {scans, "-r", "--output-dir", "OUT", "--no-c"},  // options after the operands
      {"-rdOUT", "--", scans},
  };
  for (std::size_t i = 0; i < forms.size(); ++i) {
    // With one shared folder the --no-c form would find the file of an earlier form, keep it, and
    // pass without converting.
    const std::string out = dir_.File("out" + std::to_string(i));
    std::vector<std::string> args = forms[i];
    for (std::string& arg : args) {
      // Finds the marker alone as well as inside an argument such as --output-d=OUT or -rdOUT.
      if (const auto at = arg.find("OUT"); at != std::string::npos) {
        arg.replace(at, 3, out);
      }
    }
    const Outcome outcome = RunCommand(args);
    EXPECT_EQ(outcome.status, 0) << i << ": " << outcome.err;
    EXPECT_EQ(FilesBelow(out), std::set<std::string>{"2024/s1.bmp"}) << i;
  }
}

TEST_F(Ras2BmpTest, FileListsNameInputsByLineOrByNul) {
  const std::string spaced = MakePicture("2024/jan/with space.ras", 1);
  const std::string plain = MakePicture("2024/jan/s1.ras", 2);
  const std::string newline = MakePicture("odd\nname.ras", 3);
  MakePicture("folder/x/inner.ras", 4);
  const std::string absolute = MakePicture("abs/a.ras", 5);
  // An absolute name keeps its folders below -d but loses its root: /t/abs/a.ras is expected at
  // t/abs/a.bmp under the output folder.
  const std::string below_absolute = fs::path(absolute).relative_path().replace_extension(".bmp");
  // One list and the exact files it must produce; `options` says how the names are separated and
  // whether folders are walked.
  struct Case {
    std::vector<std::string> options;
    std::string list;
    std::map<std::string, std::string> outputs;  // below the output folder: input
  };
  // In the first case a leading "./" drops out of the output path and the empty line counts for
  // nothing. In the second a newline is part of a name, which only NUL separation allows. In the
  // last, the final name has no newline after it and still counts, and a listed folder keeps its
  // own name in the output path.
  const std::vector<Case> cases = {
      {{},
       "./2024/jan/s1.ras\n2024/jan/with space.ras\n\n",
       {{"2024/jan/s1.bmp", plain}, {"2024/jan/with space.bmp", spaced}}},
      {{"-0"},
       std::string("odd\nname.ras") + '\0' + "./2024/jan/with space.ras" + '\0',
       {{"odd\nname.bmp", newline}, {"2024/jan/with space.bmp", spaced}}},
      {{"--null"}, absolute + std::string(1, '\0'), {{below_absolute, absolute}}},
      {{"-r"},
       "folder\n./2024/jan/s1.ras",
       {{"folder/x/inner.bmp", dir_.File("folder/x/inner.ras")}, {"2024/jan/s1.bmp", plain}}},
  };
  // List names are relative to the working folder.
  const WorkingFolder here(dir_.path());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string list = dir_.File("list" + std::to_string(i));
    // Copied by iterators, since a list may hold NUL bytes that a C string would end at.
    WriteFile(list, Bytes(c.list.begin(), c.list.end()));
    const std::string out = dir_.File("out" + std::to_string(i));
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--files-from", list, "-d", out});
    const Outcome outcome = RunCommand(args);
    EXPECT_EQ(outcome.status, 0) << i << ": " << outcome.err;
    // Collected from the map's keys, so an unexpected extra file fails the test as surely as a
    // missing one.
    std::set<std::string> expected;
    for (const auto& [output, input] : c.outputs) {
      expected.insert(output);
      EXPECT_EQ(ReadFile(out + "/" + output), test::SavedBmpOf(input)) << i << ": " << output;
    }
    EXPECT_EQ(FilesBelow(out), expected) << i;
  }
  // Without -d, a listed file's output goes beside it.
  WriteFile(dir_.File("list"), {'o', 'd', 'd', '\n', 'n', 'a', 'm', 'e', '.', 'r', 'a', 's', 0});
  // `here` is still in force, so the listed name is found in the test's folder.
  EXPECT_EQ(RunCommand({"--files-from", dir_.File("list"), "--null"}).status, 0);
  EXPECT_EQ(ReadFile(dir_.File("odd\nname.bmp")), test::SavedBmpOf(newline));
}

TEST_F(Ras2BmpTest, EveryFileListCountsInTheOrderGiven) {
  const std::string a = MakePicture("a.ras", 1);
  const std::string b = MakePicture("b.ras", 2);
  const std::string c = MakePicture("c.ras", 3);
  // A name that does not exist is put in each readable list, so that the order of the error lines
  // shows the order of the names.
  WriteFile(dir_.File("first"), {'g', 'o', 'n', 'e', '1', 0, 'a', '.', 'r', 'a', 's', 0});
  // The last name has no NUL after it and must still be converted.
  WriteFile(dir_.File("second"),
            {'b', '.', 'r', 'a', 's', 0, 'g', 'o', 'n', 'e', '2', 0, 'c', '.', 'r', 'a', 's'});
  const std::string missing = dir_.File("missing");
  const WorkingFolder here(dir_.path());
  // -0 holds for every list; a list that cannot be read fails on its own
  // and the lists after it still count; one job at a time fails the names
  // in the order of the lists.
  const Outcome outcome = RunCommand({"-j", "1", "--files-from", dir_.File("first"), "-0",
                                      "--files-from", missing, "--files-from=second", "-d", "out"});
  EXPECT_EQ(outcome.status, 1);
  // The unreadable list comes first although it was given second: its failure is reported before
  // the names from the first list are converted.
  EXPECT_EQ(outcome.err, "ras2bmp: " + missing + ": Cannot open file " + missing +
                             ": No such file or directory\n"
                             "ras2bmp: gone1: Cannot open file gone1: No such file or directory\n"
                             "ras2bmp: gone2: Cannot open file gone2: No such file or directory\n");
  EXPECT_EQ(FilesBelow(dir_.File("out")), (std::set<std::string>{"a.bmp", "b.bmp", "c.bmp"}));
  EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), test::SavedBmpOf(a));
  EXPECT_EQ(ReadFile(dir_.File("out/b.bmp")), test::SavedBmpOf(b));
  EXPECT_EQ(ReadFile(dir_.File("out/c.bmp")), test::SavedBmpOf(c));
}

TEST_F(Ras2BmpTest, AListedNameLongerThanAPathIsRefusedByItsNumberAndTheListGoesOn) {
  const std::string a = MakePicture("a.ras", 1);
  const std::string b = MakePicture("b.ras", 2);
  // A name just too long for a path, with a letter of two bytes across the
  // place where its message cuts it; and one longest name that is taken.
  const std::string too_long = std::string(63, 'x') + "\xC3\xA5" + std::string(4031, 'y');
  // The name above has 63 + 2 + 4031 = 4096 bytes, one more than allowed. This one sits exactly at
  // the limit, so the list accepts it and only the attempt to open it fails, with the system's own
  // message.
  const std::string longest(4095, 'z');
  // One byte more would take half of the two-byte letter, so the quote must stop after the 63
  // plain ones.
  const std::string quoted = std::string(63, 'x') + "... (cut)";
  const WorkingFolder here(dir_.path());
  for (const char separator : {'\n', '\0'}) {
    // The doubled separator makes an empty second entry. It yields no input but is counted, which
    // is why the long name is number 3.
    const std::string list = std::string("a.ras") + separator + separator + too_long + separator +
                             longest + separator + "b.ras";
    WriteFile(dir_.File("list"), Bytes(list.begin(), list.end()));
    // Clears the outputs of the newline pass, so that the NUL pass has to write its own.
    fs::remove_all(dir_.File("out"));
    std::vector<std::string> args = {"-j", "1", "--files-from", "list", "-d", "out"};
    if (separator == '\0') {
      args.push_back("-0");
    }
    const Outcome outcome = RunCommand(args);
    EXPECT_EQ(outcome.status, 1);
    // The message speaks of lines or of names according to the separator in use.
    const std::string number = separator == '\0' ? "name 3" : "line 3";
    EXPECT_EQ(outcome.err, "ras2bmp: list: " + number + " is longer than 4095 bytes: it begins " +
                               quoted + "\nras2bmp: " + longest + ": Cannot open file " + longest +
                               ": File name too long\n");
    EXPECT_EQ(ReadFile(dir_.File("out/a.bmp")), test::SavedBmpOf(a));
    EXPECT_EQ(ReadFile(dir_.File("out/b.bmp")), test::SavedBmpOf(b));
  }
}

TEST_F(Ras2BmpTest, ListNamesThatLeadOutOfTheOutputFolderAreRefused) {
  MakePicture("in/a.ras", 1);
  const std::string list = dir_.File("list");
  const std::string escaping = "../in/a.ras";  // the file is there, but not below -d
  WriteFile(list, Bytes(escaping.begin(), escaping.end()));
  // The lambda limits the changed working folder to the run. From inside `in`, the name
  // "../in/a.ras" does lead to the file, so the refusal cannot come from a failed open.
  const Outcome outcome = [&] {
    const WorkingFolder here(dir_.File("in"));
    return RunCommand({"--files-from", list, "-d", dir_.File("out")});
  }();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "ras2bmp: " + escaping + ": the name leads out of the output folder with '..'\n");
  // The refusal comes without even the output folder being left behind.
  EXPECT_FALSE(fs::exists(dir_.File("out")));
}

TEST_F(Ras2BmpTest, NoClobberKeepsExistingOutputsAndMakesTheMissingOnes) {
  const std::string a = MakePicture("a.ras", 1);
  const std::string b = MakePicture("b.ras", 2);
  const std::string c = MakePicture("c.ras", 3);
  const Bytes kept = {'k', 'e', 'p', 't'};
  // These bytes are no picture, so the file is kept but earns a warning, unlike b.bmp below.
  WriteFile(dir_.File("a.bmp"), kept);
  const std::string whole = dir_.File("b.bmp");
  WriteFile(whole, test::SavedBmpOf(b));  // a whole picture of b's length: kept in silence
  // Told that the error stream is a terminal, since the closing summary checked below is printed
  // only then.
  const Outcome outcome = RunCommand({"-n", a, b, c}, true);
  // Skipped outputs do not count as failures.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_NE(
      outcome.err.find("ras2bmp: " + a + ": warning: keeping " + dir_.File("a.bmp") + ", which is"),
      std::string::npos)
      << outcome.err;
  // c is converted, a and b are skipped, and only a warns. The check stops at "in " because what
  // follows depends on the time taken.
  EXPECT_NE(outcome.err.find("ras2bmp: 1 converted, 2 skipped, 0 failed, 1 warning in "),
            std::string::npos)
      << outcome.err;
  EXPECT_EQ(ReadFile(dir_.File("a.bmp")), kept);
  EXPECT_EQ(ReadFile(whole), test::SavedBmpOf(b));
  EXPECT_EQ(ReadFile(dir_.File("c.bmp")), test::SavedBmpOf(c));
}

TEST_F(Ras2BmpTest, FailureInTheMiddleOfAParallelBatchIsReportedOnceAndTheRestConverted) {
  std::vector<std::string> args = {"-j", "6"};
  std::vector<std::string> good;
  const std::string bad = dir_.File("p15.ras");
  for (std::uint32_t i = 0; i < 30; ++i) {
    // Placed in the middle, so that with six jobs good pictures are under way both before and
    // after the bad one.
    if (i == 15) {
      WriteFile(bad, test::MakeRas(1, 65535, 65535, {}));  // 2^32 rows: refused
      args.push_back(bad);
    } else {
      good.push_back(MakePicture(std::string("p").append(std::to_string(i)) + ".ras", i));
      args.push_back(good.back());
    }
  }
  const Outcome outcome = RunCommand(args);
  EXPECT_EQ(outcome.status, 1);
  // rfind with position 0 matches only at the very start, so this tests a prefix.
  EXPECT_EQ(outcome.err.rfind("ras2bmp: " + bad + ": Picture too large", 0), 0u) << outcome.err;
  // A single newline in the whole text means the failure was reported once and nothing else was
  // said.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  for (const std::string& input : good) {
    EXPECT_EQ(ReadFile(fs::path(input).replace_extension(".bmp")), test::SavedBmpOf(input));
  }
  EXPECT_FALSE(fs::exists(dir_.File("p15.bmp")));
}

TEST_F(Ras2BmpTest, EveryKindOfOutcomeOfAJobIsItsOwnLineAndTheOthersGoOn) {
  // The names stand for outcomes, not files: nothing is read or written, and the convert function
  // below picks its behaviour by the input name.
  BatchPlan plan;
  for (const char* name : {"a", "error", "b", "memory", "kept", "short", "c"}) {
    plan.AddFile(name, std::string(name) + ".bmp", 1);
  }
  // Guards `written`, which up to four worker threads fill at the same time.
  std::mutex mutex;
  std::set<std::string> written;
  const ConvertFunction convert = [&](const ConvertRequest& request) {
    const std::string& in = request.input.name;
    if (in == "error") {
      // The errno value given here is what puts "No space left on device" in the expected line.
      throw Error(ErrorKind::kWriteFailed, "error.bmp", ENOSPC);
    }
    // Not an Error, so this checks that RunBatch also turns a plain standard exception into a line
    // for that one job.
    if (in == "memory") {
      throw std::bad_alloc();
    }
    ConvertOutcome outcome;
    // Returns before `written` is touched, as a kept output is not written; it counts as skipped
    // and its warning is still shown.
    if (in == "kept") {
      outcome.result = ConvertOutcome::Result::kKept;
      outcome.warnings.push_back("warning: keeping kept.bmp, which is not a whole picture");
      return outcome;
    }
    // A warning alone does not change the result: this job falls through and counts as converted.
    if (in == "short") {
      outcome.warnings.push_back("warning: the file ends early");
    }
    const std::lock_guard lock(mutex);
    written.insert(request.output().name);
    return outcome;
  };
  for (unsigned threads : {1u, 4u}) {
    written.clear();
    std::ostringstream err;
    Console console(err, false, nullptr);
    RunBatch(plan, {.threads = threads}, convert, console);
    // Converted are a, b, c and short; kept is skipped; error and memory failed; the two warnings
    // come from kept and short.
    EXPECT_EQ(console.Converted(), 4u);
    EXPECT_EQ(console.Skipped(), 1u);
    EXPECT_EQ(console.Failed(), 2u);
    EXPECT_EQ(console.Warnings(), 2u);
    EXPECT_EQ(written, (std::set<std::string>{"a.bmp", "b.bmp", "c.bmp", "short.bmp"}));
    std::vector<std::string> lines;
    std::istringstream text(err.str());
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    // With four threads the jobs finish in any order, so the lines are sorted before they are
    // compared.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ras2bmp: error: Stream write error on error.bmp: No space left on device",
                         "ras2bmp: kept: warning: keeping kept.bmp, which is not a whole picture",
                         "ras2bmp: memory: Out of system resources",
                         "ras2bmp: short: warning: the file ends early"}));
  }
}

TEST_F(Ras2BmpTest, AJobWhoseOutputFolderWentBeforeItsFileWasMadeMakesTheFolderAgain) {
  // Another run takes the folder away while it is empty, after the job
  // opened it and before its new file is made there.
  const std::string input = dir_.File("tree/x/a.ras");
  fs::create_directories(dir_.File("tree/x"));
  WriteFile(input, test::MakeRas(3, 1, 2, {1, 2, 3, 4, 5, 6}));
  // Built by hand instead of parsed, because the test needs the plan itself to run it with its own
  // convert function.
  Ras2BmpOptions options;
  options.inputs = {dir_.File("tree")};
  options.recursive = true;
  options.output_dir = dir_.File("out");
  const BatchPlan plan = PlanBatch(options, 1, 8, [](const PlanRefusal&) {});
  bool removed = false;
  // Wraps the real converter and takes the folder away only on the first call, so that a later
  // attempt is left undisturbed.
  const ConvertFunction convert = [&](const ConvertRequest& request) {
    if (!removed) {
      // Called for its effect, not its value: it opens the output folder, which must happen before
      // the folder is removed.
      request.output();
      // fs::remove deletes a folder only when it is empty and returns true only if it deleted
      // something, so `removed` proves that the situation arose.
      removed = fs::remove(dir_.File("out/x"));
    }
    return ConvertRasFile(request);
  };
  std::ostringstream err;
  Console console(err, false, nullptr);
  RunBatch(plan, {}, convert, console);
  // Without the removal the checks below would pass and prove nothing.
  ASSERT_TRUE(removed);
  // The lost folder must be made good silently, not counted as a failure of the job.
  EXPECT_EQ(console.Failed(), 0u) << err.str();
  EXPECT_EQ(ReadFile(dir_.File("out/x/a.bmp")), test::SavedBmpOf(input));
}

TEST_F(Ras2BmpTest, FoldersMadeForOutputsThatFailedAreNotLeftBehind) {
  WriteFile(dir_.File("broken.ras"), test::MakeRas(1, 65535, 65535, {}));
  const std::string out = dir_.File("out");
  const Outcome outcome = RunCommand({"-d", out + "/deeper", dir_.File("broken.ras")});
  EXPECT_EQ(outcome.status, 1);
  // Neither `out` nor `deeper` existed before, so both have to go, not just the innermost.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Ras2BmpTest, FoldersOfAnOutputThatFailedWhileWrittenAreNotLeftBehind) {
  WriteFile(dir_.File("big.ras"), test::RandomRas(500, 500, 3).file);  // 500 KB of BMP
  const std::string out = dir_.File("out");
  // Unlike a picture refused from its header, this one fails once part of its output is written:
  // the BMP is larger than the 100000 bytes allowed to a file.
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(
                100000,
                [&] {
                  if (RunCommand({"-d", out + "/deep/er", dir_.File("big.ras")}).status != 1) {
                    // Thrown to carry the problem out of the callback: its text would then differ
                    // from the "no error" expected.
                    throw Error("the run did not fail");
                  }
                }),
            "no error");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Ras2BmpTest, AMadeFolderWhoseEveryOutputFailedGoesAndOneWithAFileStays) {
  // Two outputs that fail while written in one made folder (the second
  // after the first made the folder), and a small one that fits elsewhere.
  for (const char* name : {"tree/fail/a.ras", "tree/fail/b.ras", "tree/ok/c.ras"}) {
    fs::create_directories(fs::path(dir_.File(name)).parent_path());
    // The 500 by 500 pictures exceed the file size limit, while the 10 by 10 one stays far below
    // it, so only tree/fail is left without a file.
    const bool big = std::string_view(name).starts_with("tree/fail");
    WriteFile(dir_.File(name), test::RandomRas(big ? 500 : 10, big ? 500 : 10, 4).file);
  }
  const std::string out = dir_.File("out");
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(
                100000,
                [&] {
                  // One job at a time, so the two failures in the shared folder come one after the
                  // other. The status is 1 even though c.ras is converted.
                  if (RunCommand({"-j", "1", "-r", "-d", out, dir_.File("tree")}).status != 1) {
                    throw Error("the run did not fail");
                  }
                }),
            "no error");
  EXPECT_FALSE(fs::exists(out + "/fail")) << "a folder of failed outputs was left";
  EXPECT_EQ(ReadFile(out + "/ok/c.bmp"), test::SavedBmpOf(dir_.File("tree/ok/c.ras")));
}

TEST_F(Ras2BmpTest, AnOutputFolderThatCannotBeMadeFailsEachInputThatNeedsIt) {
  // An ordinary file stands where a parent folder would be needed, so the folder cannot be made
  // whoever runs the test.
  const std::string in_the_way = dir_.File("file");
  WriteFile(in_the_way, {'x'});
  const Outcome outcome = RunCommand({"-d", in_the_way + "/out", picture_});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "ras2bmp: " + picture_ + ": Cannot create folder " + in_the_way +
                             "/out: Not a directory\n");
  // The file in the way must be neither replaced nor changed.
  EXPECT_EQ(ReadFile(in_the_way), Bytes{'x'});
}

TEST_F(Ras2BmpTest, ProgressOnlyWhereAPersonWatches) {
  MakePicture("a.ras", 1);
  MakePicture("b.ras", 2);
  // `terminal` is what the command is told about its error stream; `progress` is whether progress
  // and a summary should follow.
  struct Case {
    bool terminal;
    std::vector<std::string> options;
    bool progress;
  };
  // Progress needs a terminal, and -q turns it off even there.
  for (const Case& c :
       std::vector<Case>{{true, {}, true}, {false, {}, false}, {true, {"-q"}, false}}) {
    std::vector<std::string> args = c.options;
    // The missing file makes every case fail once, which shows that -q silences progress but not
    // errors.
    args.insert(args.end(), {dir_.File("a.ras"), dir_.File("b.ras"), dir_.File("missing.ras")});
    const Outcome outcome = RunCommand(args, c.terminal);
    EXPECT_EQ(outcome.status, 1);
    const std::string failure = "ras2bmp: " + dir_.File("missing.ras") + ": Cannot open file " +
                                dir_.File("missing.ras") + ": No such file or directory";
    EXPECT_NE(outcome.err.find(failure + "\n"), std::string::npos) << outcome.err;
    if (c.progress) {
      // The carriage return lets each update overwrite the line before it. The total of 3 includes
      // the missing file.
      EXPECT_NE(outcome.err.find("\rras2bmp: 0/3 files, 0 B of "), std::string::npos)
          << outcome.err;
      EXPECT_NE(outcome.err.find("\rras2bmp: 2 converted, 0 skipped, 1 failed in "),
                std::string::npos)
          << outcome.err;
      // The summary ends its line, so whatever the terminal shows next starts on a fresh one.
      EXPECT_EQ(outcome.err.back(), '\n');
    } else {
      // Without progress the failure is the entire text, so the summary must be absent too.
      EXPECT_EQ(outcome.err, failure + "\n");
    }
  }
}

TEST_F(Ras2BmpTest, CommandLineMistakesExitWithTwoAndSayWhatIsWrong) {
  const std::string a = picture_;
  struct Case {
    std::vector<std::string> args;
    std::string problem;
  };
  // Some entries break more than one rule and so fix which is reported: with two uses of standard
  // input and -o, the complaint is about -o. Others fix how values are read: "-1" after
  // --png-level is its value and not an option, a number too large is refused instead of wrapped,
  // and of two --format options the last one counts.
  const std::vector<Case> cases = {
      {{}, "no input file"},
      {{"--frobnicate", a}, "unknown or ambiguous option '--frobnicate'"},
      {{"--out=x.bmp", a}, "unknown or ambiguous option '--out'"},  // --output or --output-dir
      {{"--help=yes"}, "option '--help' takes no value"},
      {{"--sync=yes", a}, "option '--sync' takes no value"},
      {{"-x", a}, "unknown option '-x'"},
      {{a, "-o"}, "option '-o' needs a value"},
      {{a, "--files-from"}, "option '--files-from' needs a value"},
      {{a, "-o", ""}, "the output name given to '-o' is empty"},
      {{a, "--output="}, "the output name given to '-o' is empty"},
      {{a, a, "-o", "c.bmp"}, "'-o' names the output of exactly one input file"},
      {{a, "-o", "c.bmp", "-d", dir_.path()}, "'-o' and '-d' cannot be used together"},
      {{"-r", dir_.path(), "-o", "c.bmp"}, "'-o' names the output of exactly one input file"},
      {{""}, "an input name is empty"},
      {{a, ""}, "an input name is empty"},
      {{"-d", "", a}, "the folder name given to '-d' is empty"},
      {{"--files-from", ""}, "the list name given to '--files-from' is empty"},
      {{"-j", "0", a}, "the number of jobs must be a whole number from 1 to 4294967295, not '0'"},
      {{"-j", "two", a},
       "the number of jobs must be a whole number from 1 to 4294967295, not 'two'"},
      {{"-j4x", a}, "the number of jobs must be a whole number from 1 to 4294967295, not '4x'"},
      {{"-j", "99999999999999", a},
       "the number of jobs must be a whole number from 1 to 4294967295, not '99999999999999'"},
      {{"-"}, "standard input ('-') needs '-o' to name its output"},
      {{"--files-from", "-", "-", "-o", "x.bmp"},
       "'-o' names the output of exactly one input file"},
      {{"--files-from", "-", "--files-from=-"},
       "standard input ('-') can be read only once: as one list or as one input"},
      {{"--files-from", "-", "-"},
       "standard input ('-') can be read only once: as one list or as one input"},
      {{"--files-from", "list", "--files-from", ""},
       "the list name given to '--files-from' is empty"},
      {{"--format", "gif", a}, "the format must be 'bmp' or 'png', not 'gif'"},
      {{"--format", "PNG", a}, "the format must be 'bmp' or 'png', not 'PNG'"},
      {{a, "--format"}, "option '--format' needs a value"},
      {{"--format", "png", "--png-level", "10", a},
       "the PNG level must be a whole number from 0 to 9, not '10'"},
      {{"--format", "png", "--png-level=", a},
       "the PNG level must be a whole number from 0 to 9, not ''"},
      {{"--format", "png", "--png-level", "-1", a},
       "the PNG level must be a whole number from 0 to 9, not '-1'"},
      {{"--png-level", "9", a}, "'--png-level' is for '--format png'"},
      {{"--format", "png", "--png-level", "9", "--format", "bmp", a},
       "'--png-level' is for '--format png'"},
  };
  for (const Case& c : cases) {
    const Outcome outcome = RunCommand(c.args);
    // Status 2 sets a mistake in the command line apart from the 1 of a file that failed.
    EXPECT_EQ(outcome.status, 2) << testing::PrintToString(c.args);
    EXPECT_EQ(outcome.err,
              "ras2bmp: " + c.problem + "\nTry 'ras2bmp --help' for more information.\n")
        << testing::PrintToString(c.args);
  }
  // Several cases name c.bmp, relative to the working folder; none may get as far as writing it.
  EXPECT_FALSE(fs::exists("c.bmp"));
}

TEST_F(Ras2BmpTest, TheChecksOfOptionsTogether) {
  // An empty `problem` means that the options are accepted together.
  struct Case {
    Ras2BmpOptions options;
    std::optional<std::string> problem;
  };
  // Calls the check without the parser. Standard input is fine once, as the only input with an
  // output name or as one list among others. Where several rules are broken the order matters: two
  // "-" inputs with -o get the message about -o, and "-" as both input and list gets the one about
  // reading it once.
  const std::vector<Case> cases = {
      {{.inputs = {"a.ras"}}, std::nullopt},
      {{.files_from = {"list"}}, std::nullopt},
      {{.inputs = {"-"}, .output = "-"}, std::nullopt},
      {{.inputs = {"a.ras"}, .output = "x.bmp", .output_dir = "out"},
       "'-o' and '-d' cannot be used together"},
      {{.inputs = {"a.ras"}, .output = "x.bmp", .files_from = {"list"}},
       "'-o' names the output of exactly one input file"},
      {{.inputs = {"-", "-"}, .output = "x.bmp"},
       "'-o' names the output of exactly one input file"},
      {{.inputs = {"-"}, .output = "x.bmp", .files_from = {"-"}},
       "'-o' names the output of exactly one input file"},
      {{.inputs = {"a.ras", "-"}}, "standard input ('-') needs '-o' to name its output"},
      {{.files_from = {"list", "-", "other"}}, std::nullopt},
      {{.files_from = {"list", ""}}, "the list name given to '--files-from' is empty"},
      {{.files_from = {"-", "list", "-"}},
       "standard input ('-') can be read only once: as one list or as one input"},
      {{.inputs = {"-"}, .files_from = {"-"}},
       "standard input ('-') can be read only once: as one list or as one input"},
      {{.inputs = {}}, "no input file"},
  };
  for (const Case& c : cases) {
    // Compares the optionals directly, so an unexpected message fails as well as a missing one.
    EXPECT_EQ(CheckRas2BmpOptions(c.options), c.problem) << c.problem.value_or("none");
  }
}

TEST_F(Ras2BmpTest, HelpListsEveryOptionAndVersionIsShown) {
  const Outcome help = RunCommand({"--help"});
  EXPECT_EQ(help.status, 0);
  // Beside the options, the list holds words from the explanations, such as "at most 4" and
  // "symbolic", so dropping those passages from the help fails too.
  for (const char* option : {"Usage: ras2bmp",
                             "ras2bmp [OPTION]... --files-from LIST\n",
                             "-r, --recursive",
                             "-d, --output-dir DIR",
                             "--files-from LIST",
                             "-0, --null",
                             "-o, --output OUT",
                             "-n, --no-clobber",
                             "-j, --jobs N",
                             "at most 4",
                             "--sync",
                             "--strict",
                             "-q, --quiet",
                             "-h, --help",
                             "-V, --version",
                             "symbolic",
                             "warning",
                             "Exit status",
                             "--format FORMAT",
                             "--png-level N",
                             "sBIT"}) {
    // Help that was asked for belongs on standard output, so `out` is searched and not `err`.
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  EXPECT_EQ(RunCommand({"-V"}).out, std::string("ras2bmp (Tolvane) ") + project::kVersion + "\n");
}

TEST_F(Ras2BmpTest, AUsageErrorIsOneLineWhateverItQuotes) {
  // The newline inside the argument must come out as a backslash and an n; printed raw, it would
  // split the message in two.
  EXPECT_EQ(RunCommand({"--x\ny"}).err,
            "ras2bmp: unknown or ambiguous option '--x\\ny'\n"
            "Try 'ras2bmp --help' for more information.\n");
}

TEST_F(Ras2BmpTest, HelpOrVersionThatCannotBeWrittenFails) {
  for (const char* option : {"--help", "--version"}) {
    // New streams for each option, because the bad state set below stays with a stream.
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as standard output on a full disk or closed
    const std::vector<std::string> args = {option};
    // Calls RunRas2Bmp directly, since RunCommand makes its own streams and leaves no chance to
    // break one before the run.
    EXPECT_EQ(RunRas2Bmp(args, out, err), 1) << option;
    EXPECT_EQ(err.str(), "ras2bmp: cannot write to standard output\n") << option;
  }
}

}  // namespace
}  // namespace tolvane
