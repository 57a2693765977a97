#include "cli/ras2bmp.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <numeric>

#include "base/error.h"
#include "base/version.h"
#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/console.h"
#include "cli/message_text.h"
#include "cli/options.h"
#include "cli/output_format.h"
#include "cli/process_setup.h"
#include "cli/report.h"
#include "cli/shard.h"
#include "io/file_identity.h"
#include "io/folder_cleanup.h"

namespace tolvane {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// More jobs than this for each processor only wait for one another.
constexpr unsigned kMostJobsPerProcessor = 4;

// Descriptors: those every run holds (the standard streams, the file list,
// the console), those each job holds at most at once (its input, its new
// file, the target and its folder, the folder's lock, and their folders in
// the table's leases), and the fewest folders worth keeping open.
constexpr std::size_t kRunDescriptors = 8;
constexpr std::size_t kJobDescriptors = 7;
constexpr std::size_t kFewestKeptFolders = 4;
// Free descriptors a run of one job needs at least: its input and its
// folder, the output's folder and its hold, the new file, and the notes of
// folders made (see folder_cleanup.h).
constexpr std::size_t kFewestFreeDescriptors = 7;
constexpr std::size_t kMostKeptFolders = 1024;

const std::string kVersion = std::string("ras2bmp (Tolvane) ") + project::kVersion + "\n";

int UsageError(std::ostream& err, const std::string& problem) {
  err << "ras2bmp: " << WithVisibleControls(problem)
      << "\nTry 'ras2bmp --help' for more information.\n";
  return kExitUsage;
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
    return size.ws_col;
  }
  return 80;
}

// How many jobs run at once, and how many folders stay open, for the
// limit on open files: a job must never fail for want of a descriptor that
// a smaller count would have left it.
struct Sizing {
  unsigned jobs;
  unsigned planners;  // threads that look at the inputs and walk the folders
  std::size_t kept_folders;
};

Sizing SizeTheRun(unsigned asked) {
  const unsigned processors = ProcessorCount();
  unsigned jobs = asked != 0 ? asked : processors;
  jobs = std::min(jobs, kMostJobsPerProcessor * processors);
  const std::size_t limit = OpenFileLimit();
  const std::size_t spare = limit > kRunDescriptors + kFewestKeptFolders
                                ? limit - kRunDescriptors - kFewestKeptFolders
                                : 0;
  const std::size_t fit = std::max<std::size_t>(1, spare / kJobDescriptors);
  jobs = static_cast<unsigned>(std::min<std::size_t>(fit, jobs));
  // Planning needs fewer descriptors than a job, and runs on every processor
  // whatever -j says: the order of the plan does not depend on it.
  const auto planners = static_cast<unsigned>(std::min<std::size_t>(fit, processors));
  // Half of what is left for the table's cache, half for the folders that
  // the folders made are noted in (see folder_cleanup.h).
  const std::size_t rest = limit > kRunDescriptors + jobs * kJobDescriptors
                               ? limit - kRunDescriptors - jobs * kJobDescriptors
                               : 0;
  // Under a very low limit none at all: every folder is opened again as
  // needed, slower, but each job finds its descriptors.
  return {jobs, std::max(jobs, planners), std::min<std::size_t>(rest / 2, kMostKeptFolders)};
}

// Whether -o's `output` leads to the terminal that standard output is: "-",
// or another name of the same file (/dev/stdout, /dev/fd/1, the terminal's
// own name), which would garble it just the same.
bool WritesToTheTerminal(const std::string& output, Terminals terminals) {
  if (!terminals.out) {
    return false;
  }
  if (output == "-") {
    return true;
  }
  struct stat out {};
  struct stat named {};
  return fstat(STDOUT_FILENO, &out) == 0 && S_ISCHR(out.st_mode) &&
         stat(output.c_str(), &named) == 0 && FileIdentity::Of(named) == FileIdentity::Of(out);
}

// Whether `name` leads to standard output: "-", or another name of the
// file it has open (/dev/stdout, /dev/fd/1, /proc/self/fd/1, the file it
// was sent to).
bool IsStandardOutput(const std::string& name) {
  if (name == "-") {
    return true;
  }
  struct stat out {};
  struct stat named {};
  return fstat(STDOUT_FILENO, &out) == 0 && stat(name.c_str(), &named) == 0 &&
         FileIdentity::Of(named) == FileIdentity::Of(out);
}

int Run(const Ras2BmpOptions& options, std::ostream& err, Terminals terminals) {
  if (options.output && WritesToTheTerminal(*options.output, terminals)) {
    return UsageError(err,
                      "standard output is a terminal: the picture is not written to it "
                      "(send it into a pipe or a file)");
  }
  // The picture and the report would be mixed in one stream.
  if (options.output && options.report && IsStandardOutput(*options.output) &&
      IsStandardOutput(*options.report)) {
    return UsageError(err, "standard output cannot take both the picture and the report");
  }
  // A job needs this many descriptors besides those the process holds:
  // under a lower limit every file would fail for want of one.
  const std::size_t in_use = OpenDescriptorCount();
  if (const std::size_t limit = OpenFileLimit(); limit < in_use + kFewestFreeDescriptors) {
    err << "ras2bmp: the limit on open files is too low (" << limit << ", " << in_use
        << " in use already); raise it to at least " << in_use + kFewestFreeDescriptors
        << " (ulimit -n)\n";
    return kExitFailed;
  }
  const Sizing sizing = SizeTheRun(options.jobs);
  Console console(err, terminals.err && !options.quiet, TerminalColumns, options.stats);
  console.WatchEndingSignals();  // also while the run plans
  const std::unique_ptr<PictureFormat> format = OutputFormatFor(options, sizing.jobs);
  // Made first: a report that cannot be made stops the run before it begins.
  std::optional<RunReport> report;
  if (options.report) {
    try {
      report.emplace(*options.report);
    } catch (const Error& error) {
      console.Failure(*options.report, error.Detailed());
      return kExitFailed;
    }
  }
  // Every shard makes the same plan and its refusals in the same order;
  // each reports its own of them.
  std::size_t refusals = 0;
  BatchPlan plan = PlanBatch(
      options, sizing.planners, sizing.kept_folders,
      [&](const PlanRefusal& refusal) {
        if (options.shard && !OwnsRefusal(refusals++, *options.shard)) {
          return;
        }
        console.Failure(refusal.path, refusal.message);
        if (report) {
          report->Add({refusal.path,
                       refusal.output.empty() ? std::nullopt
                                              : std::optional<std::string_view>(refusal.output),
                       ReportLine::Outcome::kFailed, refusal.message,
                       refusal.system ? FailureCause::kSystem : FailureCause::kInput});
        }
      },
      *format);
  // The report gets its name last: at an output's name, of this shard or
  // another, it would take that output's place.
  if (report) {
    if (const auto destination = report->Destination()) {
      if (const auto what = plan.OutputAt(destination->Named())) {
        console.Failure(report->Path(), "the report would replace " + *what);
        return kExitFailed;
      }
    }
  }
  if (options.shard) {
    KeepShare(plan, *options.shard);
  }
  if (report) {
    if (const ExistingOutput* replaced = report->Replaces()) {
      if (const auto what = plan.ReadFileSameAs(replaced->Named(), nullptr)) {
        console.Failure(report->Path(), "the report would replace " + *what);
        return kExitFailed;
      }
      // An output that reaches the report's file through another name (a
      // hard or symbolic link) is refused as one that reaches an input.
      plan.NoteOtherRead(FileIdentity::Of(replaced->file), "the report " + report->Path());
    }
  }
  std::uint64_t bytes = 0;
  std::size_t jobs = 0;
  for (const PlannedFile& file : plan.files) {
    if (file.state == PlannedFile::State::kJob) {
      bytes += file.bytes;
      ++jobs;
    }
  }
  console.Start(jobs, bytes);
  StartFailingAllocationsForTests();
  RunBatch(plan,
           {.threads = sizing.jobs,
            .output_policy = options.output_policy,
            .strict = options.strict,
            .format = format.get(),
            .report = report ? &*report : nullptr},
           ConvertRasFile, console);
  RemoveUnusedFoldersMadeAtTheEnd();  // those of outputs that failed
  if (report) {
    try {
      report->Finish();
    } catch (const Error& error) {
      console.Failure(report->Path(), error.Detailed());
    } catch (const std::bad_alloc&) {
      console.Failure(report->Path(), kOutOfResourcesMessage);
    }
  }
  console.Finish();
  return console.Failed() == 0 ? kExitOk : kExitFailed;
}

}  // namespace

int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               Terminals terminals) {
  const ParsedOptions parsed = ParseRas2BmpOptions(args);
  if (parsed.problem) {
    return UsageError(err, *parsed.problem);
  }
  const Ras2BmpOptions& options = parsed.options;
  if (options.help || options.version) {
    out << (options.help ? Ras2BmpHelp(kMostJobsPerProcessor) : kVersion) << std::flush;
    if (!out) {
      err << "ras2bmp: cannot write to standard output\n";
      return kExitFailed;
    }
    return kExitOk;
  }
  try {
    return Run(options, err, terminals);
  } catch (const std::bad_alloc&) {
    // Planning itself found no memory: nothing was converted.
    // Written from constants: no memory is needed.
    static constexpr char kProgram[] = "ras2bmp: ";
    err.write(kProgram, sizeof kProgram - 1);
    err.write(kOutOfResourcesMessage, sizeof kOutOfResourcesMessage - 1);
    err.put('\n');
    return kExitFailed;
  }
}

}  // namespace tolvane
