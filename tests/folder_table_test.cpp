#include "cli/folder_table.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "file_bytes.h"
#include "io/descriptor_table.h"
#include "io/folder_cleanup.h"
#include "io/test_hooks.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// The kind of Error that `call` raises; kOther also when it raises none.
std::optional<ErrorKind> KindOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.Kind();
  }
  return std::nullopt;
}

TEST(FolderTableTest, APathShownWithoutMemoryIsTheWholePathWhereItFits) {
  FolderTable table(1);
  const FolderIndex work = table.Named("");
  const FolderIndex root = table.Named("scans/");
  const FolderIndex deep = table.Child(table.Child(root, "2024", FolderTable::Links::kNotFollowed),
                                       "jan", FolderTable::Links::kNotFollowed);
  char buffer[64];
  for (const auto& [folder, name] : std::vector<std::pair<FolderIndex, std::string>>{
           {work, "a.ras"}, {root, "b.ras"}, {deep, "c.ras"}, {deep, ""}}) {
    EXPECT_EQ(table.ShownInto(folder, name, buffer, sizeof buffer), table.Shown(folder, name));
  }
  char small[12];
  EXPECT_EQ(table.ShownInto(deep, "c.ras", small, sizeof small), "...jan/c.ras");
}

TEST(FolderTableTest, AFolderOpenedAgainMustBeTheOneFirstOpened) {
  const test::TempDir dir;
  const std::string tree = dir.File("tree");
  fs::create_directories(tree + "/a");
  fs::create_directories(tree + "/b");
  fs::create_directories(dir.File("elsewhere"));
  FolderTable table(1);  // one descriptor kept: each Open closes the one before
  const FolderIndex root = table.Named(tree);
  const FolderIndex a = table.Child(root, "a", FolderTable::Links::kNotFollowed);
  const FolderIndex b = table.Child(root, "b", FolderTable::Links::kNotFollowed);
  const FolderIndex made = table.Child(root, "made", FolderTable::Links::kFollowedAtFirst);
  table.Open(a, false);
  table.Open(made, true);
  EXPECT_TRUE(fs::is_directory(tree + "/made"));
  table.Open(b, false);

  // Another folder in a's place.
  fs::rename(tree + "/a", tree + "/a.away");
  fs::create_directory(tree + "/a");
  EXPECT_EQ(KindOf([&] { table.Open(a, false); }), ErrorKind::kFolderChanged);
  // A link in place of a folder the table made, which is never followed.
  fs::rename(tree + "/made", tree + "/made.away");
  fs::create_directory_symlink(dir.File("elsewhere"), tree + "/made");
  EXPECT_EQ(KindOf([&] { table.Open(made, true); }), ErrorKind::kFolderChanged);
  // The folder itself, back in its place, is taken again.
  fs::remove(tree + "/a");
  fs::rename(tree + "/a.away", tree + "/a");
  EXPECT_EQ(KindOf([&] { table.Open(a, false); }), std::nullopt);
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
  RemoveUnusedFoldersMadeAtTheEnd();
}

TEST(FolderTableTest, LeasesTakenByManyThreadsAtOnceReachTheirFolders) {
  // Folders two levels deep, read and made by threads that hold a few
  // leases each, through a cache far smaller than the folders: every lease
  // must reach its own folder, whichever thread opened, trimmed or made it.
  constexpr int kTops = 6;
  constexpr int kInner = 6;
  constexpr int kThreads = 8;
  const test::TempDir dir;
  FolderTable table(3);
  const FolderIndex in = table.Named(dir.File("in"));
  const FolderIndex out = table.Named(dir.File("out"));
  std::vector<std::pair<FolderIndex, std::string>> folders;  // and each one's path
  for (int top = 0; top < kTops; ++top) {
    const std::string top_name = std::string("t").append(std::to_string(top));
    const FolderIndex read_top = table.Child(in, top_name, FolderTable::Links::kNotFollowed);
    const FolderIndex made_top = table.Child(out, top_name, FolderTable::Links::kFollowedAtFirst);
    for (int inner = 0; inner < kInner; ++inner) {
      const std::string name = std::string("f").append(std::to_string(inner));
      const std::string below = fs::path(top_name) / name;
      fs::create_directories(dir.File("in/" + below));
      folders.emplace_back(table.Child(read_top, name, FolderTable::Links::kNotFollowed),
                           dir.File("in/" + below));
      folders.emplace_back(table.Child(made_top, name, FolderTable::Links::kFollowedAtFirst),
                           dir.File("out/" + below));
    }
  }
  std::atomic<int> wrong{0};
  std::atomic<int> failed{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<FolderTable::Lease> held;
        for (int round = 0; round < 300; ++round) {
          const auto& [folder, path] = folders[(round * 7 + t * 13) % folders.size()];
          try {
            held.push_back(table.Open(folder, true));
          } catch (const Error&) {
            ++failed;
            continue;
          }
          struct stat leased {};
          struct stat named {};
          if (fstat(held.back().Descriptor(), &leased) != 0 || stat(path.c_str(), &named) != 0 ||
              leased.st_ino != named.st_ino || leased.st_dev != named.st_dev) {
            ++wrong;
          }
          if (held.size() == 3) {
            held.erase(held.begin() + round % 3);
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  RemoveUnusedFoldersMadeAtTheEnd();
}

TEST(FolderTableTest, ThreadsMakingOneDeepWayAtOnceEachReachTheirFolder) {
  // Each thread wants a folder further down one way that none has made
  // yet, so each waits, again and again, for folders the others make on it:
  // every one must be told when they are, and end in its own folder.
  constexpr int kDepth = 400;
  constexpr int kThreads = 8;
  const test::TempDir dir;
  FolderTable table(64);
  const std::string top = dir.File("out");
  std::vector<FolderIndex> way{table.Named(top)};
  for (int depth = 1; depth <= kDepth; ++depth) {
    way.push_back(table.Child(way.back(), "d", FolderTable::Links::kFollowedAtFirst));
  }
  fs::create_directory(top);
  struct stat out {};
  ASSERT_EQ(stat(top.c_str(), &out), 0);
  std::atomic<int> wrong{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int depth = t + 1; depth <= kDepth; depth += kThreads) {
          try {
            const FolderTable::Lease lease = table.Open(way[depth], true);
            // Its depth counted back up (a path this deep is too long for
            // stat): `depth` folders above it is out.
            int at = dup(lease.Descriptor());
            for (int up = 0; up < depth && at >= 0; ++up) {
              const int above = openat(at, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
              close(at);
              at = above;
            }
            struct stat reached {};
            if (at < 0 || fstat(at, &reached) != 0 || reached.st_ino != out.st_ino ||
                reached.st_dev != out.st_dev) {
              ++wrong;
            }
            if (at >= 0) {
              close(at);
            }
          } catch (const Error&) {
            ++wrong;
          }
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  RemoveUnusedFoldersMadeAtTheEnd();
}

TEST(FolderTableTest, ThreadsWaitingOnAWayThatCannotBeMadeEachFail) {
  // A file stands where a folder of the way should be: every thread that
  // waits for another to open the way must be told when that one fails,
  // try the way itself, and fail with the reason.
  constexpr int kDepth = 60;
  constexpr int kBlocked = 20;  // the file's depth
  constexpr int kThreads = 8;
  const test::TempDir dir;
  FolderTable table(16);
  std::vector<FolderIndex> way{table.Named(dir.File("out"))};
  for (int depth = 1; depth <= kDepth; ++depth) {
    way.push_back(table.Child(way.back(), "d", FolderTable::Links::kFollowedAtFirst));
  }
  std::string blocked = dir.File("out");
  for (int depth = 1; depth < kBlocked; ++depth) {
    blocked += "/d";
  }
  ASSERT_TRUE(fs::create_directories(blocked));
  test::WriteFile(blocked + "/d", test::Bytes(1, 'x'));
  std::atomic<int> refused{0};
  std::atomic<int> other{0};
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int depth = kBlocked + t; depth <= kDepth; depth += kThreads) {
          try {
            table.Open(way[depth], true);
            ++other;
          } catch (const Error& error) {
            ++(error.Kind() == ErrorKind::kCannotCreateFolder && error.ErrorNumber() == ENOTDIR
                   ? refused
                   : other);
          }
        }
      });
    }
  }
  EXPECT_EQ(refused.load(), kDepth - kBlocked + 1);
  EXPECT_EQ(other.load(), 0);
}

TEST(FolderTableTest, AFolderRemovedWhileHeldIsMadeAgain) {
  const test::TempDir dir;
  FolderTable table(4);
  const FolderIndex out = table.Named(dir.File("out"));
  const FolderIndex sub = table.Child(out, "sub", FolderTable::Links::kFollowedAtFirst);
  table.Open(sub, true);  // makes out and out/sub; both held
  EXPECT_FALSE(table.ForgetIfRemoved(sub));
  fs::remove(dir.File("out/sub"));
  EXPECT_TRUE(table.ForgetIfRemoved(sub));
  const FolderTable::Lease lease = table.Open(sub, true);
  EXPECT_TRUE(fs::is_directory(dir.File("out/sub")));
  struct stat held {};
  struct stat named {};
  ASSERT_EQ(fstat(lease.Descriptor(), &held), 0);
  ASSERT_EQ(stat(dir.File("out/sub").c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  RemoveUnusedFoldersMadeAtTheEnd();
}

TEST(FolderTableTest, AFolderFarBelowTheNearestOpenOneIsReachedWithFewDescriptors) {
  // Forty folders to open on the way, under a limit of open files far
  // below that: the way keeps only what the cache has room for open.
  const test::TempDir dir;
  std::string path = dir.File("top");
  for (int depth = 0; depth < 40; ++depth) {
    path += "/d";
  }
  fs::create_directories(path);
  FolderTable table(2);
  FolderIndex folder = table.Named(dir.File("top"));
  for (int depth = 0; depth < 40; ++depth) {
    folder = table.Child(folder, "d", FolderTable::Links::kNotFollowed);
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int free_from = open("/", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(free_from, 0);
  close(free_from);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(free_from + 6);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  struct stat reached {};
  const std::optional<ErrorKind> failure =
      KindOf([&] { fstat(table.Open(folder, false).Descriptor(), &reached); });
  setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_EQ(failure, std::nullopt);
  struct stat named {};
  ASSERT_EQ(stat(path.c_str(), &named), 0);
  EXPECT_EQ(reached.st_ino, named.st_ino);
}

TEST(FolderTableTest, ALeaseEndedOnAThreadWithATableOfItsOwnClosesNothingThere) {
  // More folders held than the cache keeps, so that the last lease of one
  // to end trims the cache. Ended on a thread with a table of its own, the
  // trim must not close that table's descriptor of the same number (a file
  // of the thread's own), nor lose the shared one.
  const test::TempDir dir;
  fs::create_directories(dir.File("a"));
  fs::create_directories(dir.File("b"));
  FolderTable table(1);
  const FolderIndex a = table.Named(dir.File("a"));
  const FolderIndex b = table.Named(dir.File("b"));
  const FolderTable::Lease held_a = table.Open(a, false);
  std::optional<FolderTable::Lease> held_b = table.Open(b, false);
  const int b_fd = held_b->Descriptor();
  if (!PrepareDescriptorImport()) {
    GTEST_SKIP() << "the system refuses pidfd_getfd here";
  }
  // A descriptor a thread of a table of its own leaves open goes with it.
  int probe = -1;
  std::thread([&] {
    if (TakeOwnDescriptorTable()) {
      probe = open("/", O_RDONLY | O_CLOEXEC);
    }
  }).join();
  if (probe < 0 || fcntl(probe, F_GETFD) != -1) {
    if (probe >= 0) {
      close(probe);
    }
    GTEST_SKIP() << "threads keep the one descriptor table here";
  }
  bool own = false;
  bool kept = false;
  std::thread([&] {
    own = TakeOwnDescriptorTable();
    if (!own) {
      return;
    }
    const int mine = open(dir.File("mine").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    dup3(mine, b_fd, O_CLOEXEC);
    close(mine);
    {
      const FolderTable::Lease taken = table.OpenIfOpen(b);
      held_b.reset();
    }
    struct stat at_number {};
    struct stat named {};
    kept = fstat(b_fd, &at_number) == 0 && stat(dir.File("mine").c_str(), &named) == 0 &&
           at_number.st_ino == named.st_ino;
    close(b_fd);
  }).join();
  if (!own) {
    GTEST_SKIP() << "the system refuses a thread a descriptor table of its own";
  }
  EXPECT_TRUE(kept);
  // The shared table's descriptor is closed by the table, not left open.
  table.CloseIdle();
  EXPECT_EQ(fcntl(b_fd, F_GETFD), -1);
  struct stat reached {};
  struct stat named {};
  ASSERT_EQ(fstat(table.Open(b, false).Descriptor(), &reached), 0);
  ASSERT_EQ(stat(dir.File("b").c_str(), &named), 0);
  EXPECT_EQ(reached.st_ino, named.st_ino);
}

TEST(FolderTableTest, AFolderRemovedWithTheOneAboveIsMadeAgainWithIt) {
  // Another run ends, and takes away both folders it made and left empty.
  const test::TempDir dir;
  FolderTable table(4);
  const FolderIndex out = table.Named(dir.File("out"));
  const FolderIndex mid = table.Child(out, "mid", FolderTable::Links::kFollowedAtFirst);
  const FolderIndex sub = table.Child(mid, "sub", FolderTable::Links::kFollowedAtFirst);
  table.Open(sub, true);
  fs::remove(dir.File("out/mid/sub"));
  fs::remove(dir.File("out/mid"));
  EXPECT_TRUE(table.ForgetIfRemoved(sub));
  struct stat held {};
  EXPECT_EQ(KindOf([&] { fstat(table.Open(sub, true).Descriptor(), &held); }), std::nullopt);
  struct stat named {};
  ASSERT_EQ(stat(dir.File("out/mid/sub").c_str(), &named), 0);
  EXPECT_EQ(held.st_ino, named.st_ino);
  RemoveUnusedFoldersMadeAtTheEnd();
}

TEST(FolderTableTest, AFolderMadeInsideOnesRemovedMeanwhileIsMadeWithThem) {
  // The folders held open on the way are taken away while empty (another
  // run ends) before a folder below them is first made: the next Open with
  // `make` makes them again too, rather than fail in the removed one; also
  // where another job finds them removed, and forgets them, first.
  struct Case {
    std::vector<std::string> removed;
    bool forgotten_by_another;
  };
  const Case cases[] = {
      {{"out/mid"}, false},
      {{"out/mid", "out"}, false},
      {{"out/mid"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.removed.back() + (c.forgotten_by_another ? ", forgotten by another" : ""));
    const test::TempDir dir;
    FolderTable table(4);
    const FolderIndex out = table.Named(dir.File("out"));
    const FolderIndex mid = table.Child(out, "mid", FolderTable::Links::kFollowedAtFirst);
    const FolderIndex sub = table.Child(mid, "sub", FolderTable::Links::kFollowedAtFirst);
    table.Open(mid, true);  // out and out/mid made, and held
    for (const std::string& folder : c.removed) {
      ASSERT_TRUE(fs::remove(dir.File(folder)));
    }
    if (c.forgotten_by_another) {
      SetPauseHook([&](std::string_view moment) {
        if (moment == "folder-way-failed") {
          table.ForgetIfRemoved(mid);
        }
      });
    }
    struct stat held {};
    EXPECT_EQ(KindOf([&] { fstat(table.Open(sub, true).Descriptor(), &held); }), std::nullopt);
    SetPauseHook(nullptr);
    struct stat named {};
    ASSERT_EQ(stat(dir.File("out/mid/sub").c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino);
    RemoveUnusedFoldersMadeAtTheEnd();
  }
}

TEST(FolderTableTest, FoldersThatCannotBeOpenedOrMadeFailWithTheirKindAndReason) {
  const test::TempDir dir;
  fs::create_directories(dir.File("tree"));
  test::WriteFile(dir.File("tree/file"), test::Bytes(3, 'f'));
  FolderTable table(4);
  const FolderIndex tree = table.Named(dir.File("tree"));
  const FolderIndex missing = table.Child(tree, "missing", FolderTable::Links::kNotFollowed);
  const FolderIndex file = table.Child(tree, "file", FolderTable::Links::kFollowedAtFirst);
  struct Case {
    FolderIndex folder;
    bool make;
    ErrorKind kind;
    std::string detailed;
  };
  const std::vector<Case> cases = {
      {missing, false, ErrorKind::kCannotOpenFolder,
       "Cannot open folder " + dir.File("tree/missing") + ": No such file or directory"},
      {file, false, ErrorKind::kCannotOpenFolder,
       "Cannot open folder " + dir.File("tree/file") + ": Not a directory"},
      {file, true, ErrorKind::kCannotCreateFolder,
       "Cannot create folder " + dir.File("tree/file") + ": Not a directory"},
  };
  for (const Case& c : cases) {
    try {
      table.Open(c.folder, c.make);
      ADD_FAILURE() << c.detailed << ": opened";
    } catch (const Error& error) {
      EXPECT_EQ(error.Kind(), c.kind) << c.detailed;
      EXPECT_EQ(error.Detailed(), c.detailed);
    }
  }
  RemoveUnusedFoldersMadeAtTheEnd();
}

}  // namespace
}  // namespace tolvane
