// The files a run made: every file added and not removed is known, by any
// job, and no other.

#include "io/run_files.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <thread>
#include <vector>

namespace tolvane {
namespace {

TEST(RunFilesTest, KnowsEachFileAddedAndNotRemovedSinceAndNoOther) {
  // Few devices and close inodes, as on real disks, so that files crowd
  // into the same places of the table and removals must move others.
  std::vector<FileIdentity> files;
  for (dev_t device : {dev_t{0}, dev_t{1}, dev_t{2049}}) {
    for (ino_t inode = 0; inode < 700; ++inode) {
      files.push_back({device, inode});  // (0, 0) too, which no disk gives but is kept all the same
    }
  }
  RunFiles run;
  std::set<FileIdentity> model;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::size_t> pick(0, files.size() - 1);
  for (int step = 1; step <= 30'000; ++step) {
    const FileIdentity file = files[pick(random)];
    // More adds than removes early, more removes late: the table grows and empties.
    if (random() % 100 < (step < 15'000 ? 70u : 30u)) {
      run.Add(file);
      model.insert(file);
    } else {
      run.Remove(file);
      model.erase(file);
    }
    if (step % 1'000 == 0) {
      for (const FileIdentity& each : files) {
        ASSERT_EQ(run.Contains(each), model.contains(each))
            << "step " << step << ", device " << each.device << ", inode " << each.inode;
      }
    }
  }
}

TEST(RunFilesTest, FilesAddedByManyJobsAtOnceAreAllKnown) {
  RunFiles run;
  constexpr int kJobs = 8;
  constexpr ino_t kEach = 5'000;
  std::vector<std::jthread> jobs;
  for (int job = 0; job < kJobs; ++job) {
    jobs.emplace_back([&run, job] {
      for (ino_t i = 0; i < kEach; ++i) {
        const FileIdentity file{dev_t{42}, static_cast<ino_t>(job) * kEach + i};
        run.Add(file);
        if (i % 3 == 0) {
          run.Remove(file);  // a file that did not get its name after all
        }
      }
    });
  }
  jobs.clear();
  for (ino_t inode = 0; inode < kJobs * kEach; ++inode) {
    ASSERT_EQ(run.Contains({dev_t{42}, inode}), inode % kEach % 3 != 0) << inode;
  }
}

}  // namespace
}  // namespace tolvane
