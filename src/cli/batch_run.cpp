#include "cli/batch_run.h"

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "base/error.h"
#include "cli/output_folders.h"

namespace tolvane {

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
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> converted{0};
  std::atomic<std::size_t> failed{0};
  std::atomic<std::size_t> skipped{0};
  // Jobs are taken in order, so with one thread they run in the order given.
  auto work = [&] {
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
      const ConversionJob& job = jobs[i];
      struct stat info {};
      if (job.keep_existing && lstat(job.output.c_str(), &info) == 0) {
        ++skipped;
        console.Done(job.bytes);
        continue;
      }
      try {
        const std::string& output = job.output;
        convert(job.read_path, output,
                job.makes_folders ? std::function<void()>([&output] { MakeFoldersFor(output); })
                                  : std::function<void()>());
        ++converted;
      } catch (const Error& error) {
        if (job.keep_existing && lstat(job.output.c_str(), &info) == 0) {
          ++skipped;  // another run made the output while this one wrote it
        } else {
          console.Failure(job.input, error.what());
          ++failed;
        }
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
  return {converted.load(), failed.load(), skipped.load()};
}

}  // namespace tolvane
