// What a walk finds below its roots: folders and ras files, links to files
// followed, links to folders not, the same on a disk whose listings report
// no file types.
#include "cli/folder_walk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/folder_table.h"
#include "file_bytes.h"
#include "io/test_hooks.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// Every entry the walk found below `folder`, in the walk's order, as
// "PATH/" for a folder and "PATH SIZE" for a ras file.
void Describe(FolderWalk& walk, FolderIndex folder, const std::string& above,
              std::vector<std::string>& found) {
  FolderListing* listing = walk.ListingOf(folder);
  ASSERT_NE(listing, nullptr) << above;
  EXPECT_EQ(listing->failure, std::nullopt) << above;
  for (const FolderListing::Entry& entry : listing->entries) {
    const std::string path = above + std::string(listing->NameOf(entry));
    if (entry.folder != kNoFolder) {
      found.push_back(path + "/");
      Describe(walk, entry.folder, path + "/", found);
    } else {
      found.push_back(path + " " + std::to_string(entry.bytes));
    }
  }
}

// What a walk of `root` on `threads` threads finds, as Describe gives it.
std::vector<std::string> Walked(const std::string& root, unsigned threads) {
  FolderTable table(4);
  const FolderIndex top = table.Named(root);
  FolderWalk walk(table, threads);
  const FolderIndex roots[] = {top};
  walk.Walk(roots);
  std::vector<std::string> found;
  Describe(walk, top, "", found);
  return found;
}

class UnreportedTypes {
 public:
  explicit UnreportedTypes(bool unreported) { SetListedTypesUnreported(unreported); }
  ~UnreportedTypes() { SetListedTypesUnreported(false); }
  UnreportedTypes(const UnreportedTypes&) = delete;
  UnreportedTypes& operator=(const UnreportedTypes&) = delete;
};

TEST(FolderWalkTest, FindsFoldersAndRasFilesAlsoWhereTheDiskReportsNoTypes) {
  const test::TempDir dir;
  const std::string scans = dir.File("scans");
  fs::create_directories(scans + "/sub/deeper");
  fs::create_directories(scans + "/folder.ras");
  fs::create_directories(dir.File("elsewhere/inside"));
  test::WriteFile(scans + "/a.ras", test::Bytes(10, 'a'));
  test::WriteFile(scans + "/B.RAS", test::Bytes(11, 'b'));
  test::WriteFile(scans + "/notes.txt", test::Bytes(3, 'n'));
  test::WriteFile(scans + "/sub/c.ras", test::Bytes(13, 'c'));
  test::WriteFile(scans + "/sub/deeper/d.ras", test::Bytes(14, 'd'));
  test::WriteFile(dir.File("elsewhere/x.ras"), test::Bytes(12, 'x'));
  test::WriteFile(dir.File("elsewhere/inside/y.ras"), test::Bytes(15, 'y'));
  fs::create_symlink("../elsewhere/x.ras", scans + "/linked.ras");
  fs::create_symlink("../nowhere.ras", scans + "/dangling.ras");
  fs::create_directory_symlink("../elsewhere", scans + "/linked-folder");
  fs::create_directory_symlink("../elsewhere", scans + "/linked-folder.ras");
  ASSERT_EQ(mkfifo((scans + "/pipe.ras").c_str(), 0600), 0);
  const std::vector<std::string> expected = {
      "B.RAS 11", "a.ras 10",     "folder.ras/", "linked.ras 12",
      "sub/",     "sub/c.ras 13", "sub/deeper/", "sub/deeper/d.ras 14"};
  for (const bool unreported : {false, true}) {
    for (const unsigned threads : {1u, 4u}) {
      SCOPED_TRACE(std::string(unreported ? "types unreported" : "types reported") + ", " +
                   std::to_string(threads) + " threads");
      const UnreportedTypes types(unreported);
      EXPECT_EQ(Walked(scans, threads), expected);
    }
  }
}

TEST(FolderWalkTest, FindsEveryFolderOfAWideAndDeepTreeWhateverTheThreads) {
  // Folders side by side and one inside the next, so that walkers are
  // wanted, and started, while others are at work or waiting.
  const test::TempDir dir;
  const std::string root = dir.File("tree");
  for (int top = 0; top < 6; ++top) {
    std::string path = std::string("t").append(std::to_string(top));
    for (int depth = 0; depth < 4; ++depth) {
      fs::create_directories(root + "/" + path);
      for (int side = 0; side < 3; ++side) {
        const std::string name = std::string(path).append("/s").append(std::to_string(side));
        fs::create_directories(root + "/" + name);
        test::WriteFile(root + "/" + name + "/f.ras", test::Bytes(side + 1, 'f'));
      }
      test::WriteFile(root + "/" + path + "/g.ras", test::Bytes(7, 'g'));
      path += "/d";
    }
  }
  std::vector<std::string> reference;
  for (const unsigned threads : {1u, 3u, 16u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::vector<std::string> found = Walked(root, threads);
    // Each of the 6 × 4 levels: its folder, 3 folders beside the next and
    // their files, and its own file.
    EXPECT_EQ(found.size(), 6u * 4u * (1 + 3 * 2 + 1));
    if (reference.empty()) {
      reference = found;
    }
    EXPECT_EQ(found, reference);
  }
}

// A folder named more than once ("-r scans scans", or a list naming it
// twice) is one folder of the table: read by two walkers at once through its
// one descriptor, each would find part of its names. A listing longer than
// one read of the folder, and several rounds, so that readers overlap.
TEST(FolderWalkTest, AFolderNamedSeveralTimesIsFoundWhole) {
  const test::TempDir dir;
  fs::create_directories(dir.File("first"));
  test::WriteFile(dir.File("first/a.ras"), test::Bytes(1, 'a'));
  const std::string wide = dir.File("wide");
  fs::create_directories(wide);
  constexpr std::size_t kFiles = 3000;
  for (std::size_t i = 0; i < kFiles; ++i) {
    test::WriteFile(wide + "/scan-" + std::to_string(100000 + i) + ".ras", test::Bytes(1, 'w'));
  }
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FolderTable table(4);
    const FolderIndex first = table.Named(dir.File("first"));
    const FolderIndex twice = table.Named(wide);
    ASSERT_EQ(table.Named(wide), twice);
    FolderWalk walk(table, 4);
    const FolderIndex roots[] = {first, twice, twice, twice, twice};
    walk.Walk(roots);
    std::vector<std::string> found;
    Describe(walk, twice, "", found);
    EXPECT_EQ(found.size(), kFiles);
  }
}

}  // namespace
}  // namespace tolvane
