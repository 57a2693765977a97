#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/options.h"

namespace tolvane {

// One file to convert.
struct ConversionJob {
  std::string input;        // as the user named it (or the walk found it), for messages
  std::string read_path;    // what the converter opens: a listed file named "-" is "./-"
  std::string output;       // "-" for standard output
  std::uint64_t bytes = 0;  // the input's size, for the progress line
  // -n: an output that has come into being since the plan is kept too.
  bool keep_existing = false;
  // -d: the output's folders are still to be made, as the job writes it.
  bool makes_folders = false;
};

// What to do, decided in full before any file is written, so that the
// earlier input always wins an output that two would write, whatever the
// order in which parallel jobs finish.
struct BatchPlan {
  std::vector<ConversionJob> jobs;
  std::size_t skipped = 0;  // -n: outputs that exist already
  std::size_t failed = 0;   // inputs refused while planning
};

using FailureSink = std::function<void(const std::string& path, const std::string& message)>;

// Gathers the inputs (arguments, the file list, the folders walked with
// -r), decides each one's output, and refuses, through `failed`, in the
// order of the inputs:
//  - an input whose output an earlier input writes ("OUT is also the output
//    of EARLIER"), outputs compared by the identity of the file or of its
//    folder, not by their text;
//  - an input whose output would replace its own input, or another input of
//    the batch while that may be being read;
//  - folders without -r, folders and lists that cannot be read, list names
//    that lead out of the output folder.
// With -n, an input whose output exists is skipped.
BatchPlan PlanBatch(const Ras2BmpOptions& options, const FailureSink& failed);

}  // namespace tolvane
