// Folders a run made for its outputs: each goes at the end where it was
// left empty, from the deepest, and never while a file is being made in it.
#include "io/folder_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "child_process.h"
#include "file_bytes.h"
#include "io/output_file.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

class FolderCleanupTest : public ::testing::Test {
 protected:
  FolderCleanupTest() {
    WriteFile(ras_, test::RandomRas(100, 60, 5).file);
    expected_ = test::SavedBmpOf(ras_);
  }

  test::TempDir dir_;
  std::string ras_ = dir_.File("in.ras");
  Bytes expected_;
};

TEST_F(FolderCleanupTest, AFolderLeftEmptyGoesUnlessAFileIsBeingMadeInIt) {
  // Two folders "made by this run"; another run is writing into the second.
  const std::string idle = dir_.File("idle");
  const std::string busy = dir_.File("busy");
  ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(idle), 0);
  ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(busy), 0);
  OutputFile other(busy + "/out.bmp");
  other.Open(expected_.size());  // its new file has no name yet: the folder looks empty
  RemoveUnusedFoldersMadeAtTheEnd();
  EXPECT_FALSE(std::filesystem::exists(idle));
  ASSERT_TRUE(std::filesystem::is_directory(busy));
  other.Write(expected_.data(), expected_.size());
  other.Commit();
  EXPECT_EQ(ReadFile(busy + "/out.bmp"), expected_);
}

TEST_F(FolderCleanupTest, FoldersMadeInsideEachOtherGoFromTheDeepestWhereEmpty) {
  // A way of 150 folders made one inside the other, a file at level 20, and
  // an empty branch at level 10; once also with descriptors for only a few
  // of them at once.
  constexpr int kLevels = 150;
  for (const bool few_descriptors : {false, true}) {
    SCOPED_TRACE(few_descriptors ? "few descriptors" : "descriptors enough");
    const std::string top = dir_.File(few_descriptors ? "few" : "enough");
    ASSERT_TRUE(std::filesystem::create_directory(top));
    int parent = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(parent, 0);
    const MadeFolder* above = nullptr;
    std::string path = top;
    for (int level = 0; level < kLevels; ++level) {
      const std::string name = "level" + std::to_string(level);
      const MadeFolder* made = nullptr;
      ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(parent, name, above, &made), 0);
      const int inner = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(inner, 0);
      path += "/" + name;
      if (level == 10) {
        const MadeFolder* side = nullptr;
        ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(inner, "side", made, &side), 0);
        const int side_fd = openat(inner, "side", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(side_fd, 0);
        ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(side_fd, "below", side), 0);
        close(side_fd);
      }
      if (level == 20) {
        WriteFile(path + "/kept.bmp", expected_);
      }
      close(parent);
      parent = inner;
      above = made;
    }
    close(parent);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    if (few_descriptors) {
      int highest = 0;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
      }
      rlimit few = saved;
      few.rlim_cur = static_cast<rlim_t>(highest + 8);
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    }
    RemoveUnusedFoldersMadeAtTheEnd();
    setrlimit(RLIMIT_NOFILE, &saved);
    std::string kept = top;
    for (int level = 0; level <= 20; ++level) {
      kept += "/level" + std::to_string(level);
      EXPECT_TRUE(std::filesystem::is_directory(kept)) << level;
    }
    EXPECT_EQ(test::NamesIn(kept), std::vector<std::string>{"kept.bmp"});
    std::string branch = top;
    for (int level = 0; level <= 10; ++level) {
      branch += "/level" + std::to_string(level);
    }
    EXPECT_EQ(test::NamesIn(branch), std::vector<std::string>{"level11"});
  }
}

// How many of the process's descriptors are open on something below `folder`.
std::size_t DescriptorsBelow(const std::string& folder) {
  const std::string real = std::filesystem::canonical(folder).string();
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    count += !error && target.starts_with(real + "/") ? 1 : 0;
  }
  return count;
}

TEST_F(FolderCleanupTest, AMakeThatFindsTheNameTakenKeepsNoDescriptor) {
  // Runs that make one deep tree at once find many a folder made by another
  // first: each such make must not hold a descriptor until the run's end.
  // Where the same folder also holds one the run made, before or after the
  // failed make, that one still goes at the end.
  constexpr int kFolders = 40;
  std::vector<int> parents;
  for (int i = 0; i < kFolders; ++i) {
    const std::string parent = dir_.File("existing" + std::to_string(i));
    ASSERT_TRUE(std::filesystem::create_directories(parent + "/taken"));
    parents.push_back(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(parents.back(), 0);
  }
  EXPECT_EQ(DescriptorsBelow(dir_.path()), parents.size());
  for (const int parent : parents) {
    errno = 0;
    EXPECT_EQ(MakeFolderRemovedIfLeftEmpty(parent, "taken"), -1);
    EXPECT_EQ(errno, EEXIST);
  }
  EXPECT_EQ(DescriptorsBelow(dir_.path()), parents.size());
  ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(parents[0], "made first"), 0);
  EXPECT_EQ(MakeFolderRemovedIfLeftEmpty(parents[0], "taken"), -1);
  EXPECT_EQ(MakeFolderRemovedIfLeftEmpty(parents[1], "taken"), -1);
  ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(parents[1], "made after"), 0);
  for (const int parent : parents) {
    close(parent);
  }
  RemoveUnusedFoldersMadeAtTheEnd();
  EXPECT_EQ(test::NamesIn(dir_.File("existing0")), std::vector<std::string>{"taken"});
  EXPECT_EQ(test::NamesIn(dir_.File("existing1")), std::vector<std::string>{"taken"});
  EXPECT_EQ(DescriptorsBelow(dir_.path()), 0u);
}

TEST_F(FolderCleanupTest, ALinkPutInTheWayOfMadeFoldersIsNotFollowed) {
  // Folders made one inside the other, "a/b/c"; then "a" is moved away and
  // a link to a user's folder with empty "b/c" of its own takes its place.
  // Neither the run's end nor a signal handler may remove the user's folders.
  for (const bool on_signal : {false, true}) {
    SCOPED_TRACE(on_signal ? "on a signal" : "at the run's end");
    const std::string base = dir_.File(on_signal ? "signal" : "end");
    const std::string top = base + "/top";
    const std::string users = base + "/users";
    ASSERT_TRUE(std::filesystem::create_directories(top));
    const auto make_swap_and_remove = [&] {
      int parent = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(parent, 0);
      const MadeFolder* above = nullptr;
      for (const char* name : {"a", "b", "c"}) {
        const MadeFolder* made = nullptr;
        ASSERT_EQ(MakeFolderRemovedIfLeftEmpty(parent, name, above, &made), 0);
        const int inner = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(inner, 0);
        close(parent);
        parent = inner;
        above = made;
      }
      close(parent);
      std::filesystem::rename(top + "/a", base + "/moved");
      std::filesystem::create_directories(users + "/b/c");
      std::filesystem::create_directory_symlink(users, top + "/a");
      if (on_signal) {
        RemoveEmptyFoldersMadeOnSignal();
      } else {
        RemoveUnusedFoldersMadeAtTheEnd();
      }
    };
    if (on_signal) {
      // A handler's removal ends the process: in a child of its own.
      EXPECT_EQ(test::ErrorInChild([&] { make_swap_and_remove(); }), "no error");
    } else {
      make_swap_and_remove();
    }
    EXPECT_TRUE(std::filesystem::is_directory(users + "/b/c"));
    EXPECT_TRUE(std::filesystem::is_symlink(top + "/a"));
  }
}

}  // namespace
}  // namespace tolvane
