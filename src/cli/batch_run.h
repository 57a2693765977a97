#pragma once

#include <cstddef>
#include <functional>

#include "cli/batch_plan.h"
#include "cli/console.h"
#include "cli/report.h"
#include "convert/ras_to_bmp.h"

namespace tolvane {

// Converts one file as a job asks (ConvertRasFile, or a stand-in in tests).
using ConvertFunction = std::function<ConvertOutcome(const ConvertRequest& request)>;

struct BatchSettings {
  unsigned threads = 1;
  OutputPolicy output_policy;            // -n, --sync
  bool strict = false;                   // --strict
  const PictureFormat* format = &Bmp();  // what the outputs are written as
  RunReport* report = nullptr;           // --report: a line for each job
};

// Converts the plan's jobs with `threads` threads at once (the calling one
// among them), taken in the plan's order (several threads take runs of
// consecutive jobs of one folder). Each job opens its input inside its folder, and its
// output's folder (made below -d when missing, and made again when another
// run removed it meanwhile) once the input is known to hold a picture; an
// output that is another file the run reads is refused ("OUT is also the
// input NAME"), and so is an existing file with several links that another
// job of the run writes. A job's failure (an Error, or memory that cannot
// be had) is reported as its line on the console and the others go on;
// warnings are reported as lines too. Results are counted by the console,
// and each job's is a line of the report, when there is one.
void RunBatch(const BatchPlan& plan, const BatchSettings& settings, const ConvertFunction& convert,
              Console& console);

// How many processors this process may run on (its affinity mask) and
// keep busy (its control group's quota, see cpu_quota.h).
unsigned ProcessorCount();

}  // namespace tolvane
