#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "cli/batch_plan.h"
#include "cli/console.h"

namespace tolvane {

// Converts one file; `before_output` (when set) runs once the input is known
// to be worth writing, just before the output is looked up.
using ConvertFunction = std::function<void(const std::string& ras_path, const std::string& bmp_path,
                                           const std::function<void()>& before_output)>;

struct BatchOutcome {
  std::size_t converted = 0;
  std::size_t failed = 0;
  std::size_t skipped = 0;  // outputs to keep that appeared after the plan
};

// Converts the jobs with `threads` threads at once (the calling one among
// them), each job with objects of its own. A job's failure (an Error, or
// memory that cannot be had) is reported as its line on the console and the
// others go on. A job that keeps an existing output is skipped when its
// output exists by the time the job starts (a file that appears later still,
// while the job writes, makes the job fail rather than be replaced).
BatchOutcome RunBatch(std::span<const ConversionJob> jobs, unsigned threads,
                      const ConvertFunction& convert, Console& console);

// How many processors this process may run on.
unsigned ProcessorCount();

}  // namespace tolvane
