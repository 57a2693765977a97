#include "cli/batch_run.h"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cli/paths.h"

namespace tolvane {
namespace {

// Makes the folders that outputs below -d need, once each, and remembers
// which ones it made.
class FolderMaker {
 public:
  // Raises "Cannot create folder <path>" for the first one that fails.
  void MakeFor(const std::string& file) {
    const std::lock_guard lock(mutex_);
    Make(SplitPath(file).first);
  }

  // Removes the folders it made that no output went into, deepest first.
  void RemoveEmpty() {
    const std::lock_guard lock(mutex_);
    for (auto folder = made_.rbegin(); folder != made_.rend(); ++folder) {
      rmdir(folder->c_str());
    }
  }

 private:
  void Make(const std::string& folder) {
    if (known_.contains(folder)) {
      return;
    }
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0) {
      const std::string parent = SplitPath(folder).first;
      if (parent != folder) {
        Make(parent);
      }
      if (mkdir(folder.c_str(), 0777) == 0) {
        made_.push_back(folder);
        known_.insert(folder);
        return;
      }
      if (errno != EEXIST || stat(folder.c_str(), &info) != 0) {
        throw Error("Cannot create folder " + folder);
      }
    }
    if (!S_ISDIR(info.st_mode)) {
      throw Error("Cannot create folder " + folder);
    }
    known_.insert(folder);
  }

  std::mutex mutex_;
  std::set<std::string> known_;
  std::vector<std::string> made_;  // in the order made: parents first
};

}  // namespace

unsigned ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

BatchOutcome RunBatch(std::span<const ConversionJob> jobs, unsigned threads,
                      const ConvertFunction& convert, Console& console) {
  FolderMaker folders;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  // Jobs are taken in order, so with one thread they run in the order given.
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      const ConversionJob& job = jobs[i];
      try {
        if (job.makes_folders) {
          folders.MakeFor(job.output);
        }
        convert(job.read_path, job.output);
        ++converted;
      } catch (const Error& error) {
        console.Failure(job.input, error.what());
        ++failed;
      } catch (const std::bad_alloc&) {
        console.Failure(job.input, "Out of system resources");
        ++failed;
      }
      console.Done(job.bytes);
    }
  };

  const std::size_t wanted = std::min<std::size_t>(std::max(1u, threads), jobs.size());
  std::vector<std::thread> helpers;
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the threads that did start share the rest
    }
  }
  work();
  for (std::thread& helper : helpers) {
    helper.join();
  }
  folders.RemoveEmpty();
  return {converted.load(), failed.load()};
}

}  // namespace tolvane
