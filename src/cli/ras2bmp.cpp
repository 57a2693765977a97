#include "cli/ras2bmp.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <numeric>

#include "base/version.h"
#include "cli/batch_plan.h"
#include "cli/batch_run.h"
#include "cli/console.h"
#include "cli/options.h"
#include "cli/progress_text.h"
#include "convert/ras_to_bmp.h"
#include "io/folder_cleanup.h"

namespace tolvane {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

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

}  // namespace

int RunRas2Bmp(std::span<const std::string> args, std::ostream& out, std::ostream& err,
               bool err_is_terminal) {
  const ParsedOptions parsed = ParseRas2BmpOptions(args);
  if (parsed.problem) {
    return UsageError(err, *parsed.problem);
  }
  const Ras2BmpOptions& options = parsed.options;
  if (options.help || options.version) {
    out << (options.help ? Ras2BmpHelp() : kVersion) << std::flush;
    if (!out) {
      err << "ras2bmp: cannot write to standard output\n";
      return kExitFailed;
    }
    return kExitOk;
  }

  Console console(err, err_is_terminal && !options.quiet, TerminalColumns);
  BatchPlan plan = PlanBatch(options, [&](const std::string& path, const std::string& message) {
    console.Failure(path, message);
  });
  console.Start(
      plan.jobs.size(),
      std::accumulate(plan.jobs.begin(), plan.jobs.end(), std::uint64_t{0},
                      [](std::uint64_t sum, const ConversionJob& job) { return sum + job.bytes; }));
  const BatchOutcome outcome = RunBatch(plan.jobs, options.jobs ? options.jobs : ProcessorCount(),
                                        ConvertRasFileToBmp, console);
  RemoveUnusedFoldersMade();  // those of outputs that failed
  const std::size_t failed = plan.failed + outcome.failed;
  console.Finish(outcome.converted, plan.skipped + outcome.skipped, failed);
  return failed == 0 ? kExitOk : kExitFailed;
}

}  // namespace tolvane
