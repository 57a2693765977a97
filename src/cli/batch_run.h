#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "cli/batch_plan.h"
#include "cli/console.h"

namespace tolvane {

using ConvertFunction =
    std::function<void(const std::string& ras_path, const std::string& bmp_path)>;

struct BatchOutcome {
  std::size_t converted = 0;
  std::size_t failed = 0;
};

// Converts the jobs with `threads` threads at once (the calling one among
// them), each job with objects of its own. A job's failure (an Error, or
// memory that cannot be had) is reported as its line on the console and the
// others go on.
BatchOutcome RunBatch(std::span<const ConversionJob> jobs, unsigned threads,
                      const ConvertFunction& convert, Console& console);

// How many processors this process may run on.
unsigned ProcessorCount();

}  // namespace tolvane
