#include "cli/batch_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <vector>

#include "base/error.h"
#include "cli/cpu_quota.h"
#include "cli/failure_cause.h"
#include "cli/thread_folders.h"
#include "cli/worker_threads.h"
#include "io/descriptor_table.h"
#include "io/existing_output.h"
#include "io/run_files.h"
#include "io/stale_temporaries.h"
#include "io/temporary_name.h"
#include "io/unique_fd.h"

namespace tolvane {
namespace {

// Files a folder from which jobs take descriptor tables of their own.
constexpr std::size_t kFilesAFolderForOwnTables = 2;

// Existing files with more than one link that jobs of this run write: each
// is written in place, so it keeps its identity, and the first job to look
// it up keeps it (on a disk that ignores case, or through a hard link, two
// names may be one file).
class ClaimedTargets {
 public:
  bool Claim(FileIdentity file) {
    const std::lock_guard lock(mutex_);
    return files_.insert(file).second;
  }

 private:
  std::mutex mutex_;
  std::unordered_set<FileIdentity> files_;
};

// A thread's shared lock (flock) on the output folder it makes files in,
// kept over its run of that folder's files, which a run that removes the
// folders it made and left empty then leaves alone (folder_cleanup.h): a
// descriptor, a lock and the folder's clean-up of stale temporaries once a
// run of files, not once a file. Its own descriptor, as a lock belongs to
// the open file, which the folder table shares among threads.
class OutputFolderHold {
 public:
  // Whether `folder` (its descriptor `fd`) is held, taken now if need be;
  // false where it cannot be (the output layer then holds it itself).
  // A folder the run made holds nothing a killed run left: it is not
  // looked through for that.
  bool Hold(FolderIndex folder, int fd, bool made) {
    if (folder == folder_ && hold_.Valid()) {
      return true;
    }
    Let();
    hold_.Reset(openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    int locked = -1;
    while (hold_.Valid() && (locked = flock(hold_.Get(), LOCK_SH)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      hold_.Reset();
      return false;
    }
    folder_ = folder;
    if (!made) {
      RemoveStaleTemporariesOnce(hold_.Get());
    }
    return true;
  }

  void Let() {
    hold_.Reset();
    folder_ = kNoFolder;
  }

 private:
  FolderIndex folder_ = kNoFolder;
  UniqueFd hold_;
};

class Job {
 public:
  Job(const BatchPlan& plan, const PlannedFile& file, const BatchSettings& settings,
      RunFiles& run_files, ClaimedTargets& claimed, ThreadFolders& folders, OutputFolderHold& hold)
      : plan_(plan),
        file_(file),
        settings_(settings),
        run_files_(run_files),
        claimed_(claimed),
        folders_(folders),
        hold_(hold) {}

  ConvertOutcome Run(const ConvertFunction& convert) {
    ConvertRequest request;
    request.input = Input();
    if (file_.identity_known) {
      request.expected_input = file_.identity;
    }
    request.output = [this] { return Output(); };
    request.check_existing_output = [this](const ExistingOutput& existing) {
      RefuseExisting(existing);
    };
    request.output_policy = settings_.output_policy;
    request.output_policy.keep_existing &= plan_.OutputName(file_) != "-";
    request.strict = settings_.strict;
    request.format = settings_.format;
    // A new output is no easier to read than its input (a root run over
    // other people's files makes no readable copy of a private one).
    request.new_file_mode_from_input = true;
    request.run_files = &run_files_;
    try {
      return convert(request);
    } catch (const Error& error) {
      // The limit on open files reached (a failure that changed nothing):
      // the folders kept open for later give way, and the file is tried
      // once more.
      if (error.ErrorNumber() == EMFILE || error.ErrorNumber() == ENFILE) {
        hold_.Let();
        folders_.CloseIdle();
        request.input = Input();
        return convert(request);
      }
      // Another run took the output's folder away while it was empty: it
      // is made again, and the file converted once more. The new file's
      // failure there may say ENOENT, or EPERM for an unnamed one: the
      // folder's own link count tells.
      // (Other jobs may have held it too; the first to see it forgets it.)
      struct stat held {};
      if (file_.output_folder == kNoFolder || !file_.makes_folders ||
          error.Kind() != ErrorKind::kCannotCreate || folders_.OutputDescriptor() < 0 ||
          fstat(folders_.OutputDescriptor(), &held) != 0 || held.st_nlink != 0) {
        throw;
      }
      folders_.ForgetIfRemoved(file_.output_folder);
    }
    folders_.LetGoOutput();
    hold_.Let();
    request.input = Input();
    return convert(request);
  }

  std::string Shown() const { return plan_.InputShown(file_); }

 private:
  FileAt Input() {
    const std::string name(plan_.InputName(file_));
    if (file_.folder == kNoFolder) {
      return {AT_FDCWD, name, name == "-" ? "standard input" : name};
    }
    return {folders_.Input(file_.folder), name, Shown()};
  }

  FileAt Output() {
    const std::string name(plan_.OutputName(file_));
    if (file_.output_folder == kNoFolder) {
      return {AT_FDCWD, name, name == "-" ? "standard output" : name};  // -o: links followed
    }
    const int fd = folders_.Output(file_.output_folder, file_.makes_folders);
    const bool made = plan_.Folders().MadeByRun(file_.output_folder);
    return {fd, name, plan_.OutputShown(file_), hold_.Hold(file_.output_folder, fd, made)};
  }

  // An output found existing (the output layer calls this): no output may
  // be written over another file the run reads, which another job may be
  // reading at that very moment.
  void RefuseExisting(const ExistingOutput& existing) {
    if (file_.output_folder == kNoFolder) {
      return;  // -o: the one output the user named
    }
    const struct stat& info = existing.file;
    const FileIdentity target = FileIdentity::Of(info);
    if (const auto other = plan_.ReadFileSameAs(existing.Named(), &file_)) {
      throw Error(plan_.OutputShown(file_) + " is also " + *other);
    }
    if (info.st_nlink > 1 && S_ISREG(info.st_mode) && !claimed_.Claim(target)) {
      throw Error(ErrorKind::kOutputOfAnother, plan_.OutputShown(file_), 0);
    }
  }

  const BatchPlan& plan_;
  const PlannedFile& file_;
  const BatchSettings& settings_;
  RunFiles& run_files_;
  ClaimedTargets& claimed_;
  ThreadFolders& folders_;
  OutputFolderHold& hold_;
};

// The line of a job that found no memory, with the input's name as it is
// shown without memory and the output's name in its folder; the report
// keeps a failure of its own where it cannot add it.
void ReportWithoutMemory(RunReport* report, const BatchPlan& plan, const PlannedFile& file,
                         ReportLine::Outcome outcome, std::string_view message,
                         FailureCause cause) noexcept {
  if (report != nullptr) {
    char shown[4096];
    report->Add({plan.InputShownInto(file, shown, sizeof shown), plan.OutputName(file), outcome,
                 message, cause});
  }
}

// A job's line; its messages (the warnings, or the failure) one after
// the other, split by "; ".
void Report(RunReport* report, const BatchPlan& plan, const PlannedFile& file,
            ReportLine::Outcome outcome, std::span<const std::string> messages,
            FailureCause cause) noexcept {
  if (report == nullptr) {
    return;
  }
  try {
    std::string message;
    for (const std::string& part : messages) {
      message += message.empty() ? "" : "; ";
      message += part;
    }
    const std::string input = plan.InputShown(file);
    const std::string output = plan.OutputShown(file);
    report->Add({input, output, outcome, message, cause});
  } catch (...) {
    ReportWithoutMemory(report, plan, file, outcome, messages.empty() ? "" : messages.front(),
                        cause);
  }
}

}  // namespace

unsigned ProcessorCount() {
  unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    processors = static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  // A quota lets the group keep only so many busy, however many it may use.
  return std::min(processors, CpuQuota().value_or(processors));
}

void RunBatch(const BatchPlan& plan, const BatchSettings& settings, const ConvertFunction& convert,
              Console& console) {
  RunFiles run_files;
  ClaimedTargets claimed;
  const std::size_t count = plan.files.size();
  const std::size_t threads = std::max(1u, settings.threads);
  std::atomic<std::size_t> next{0};
  // Jobs are taken in order, so with one thread they run in the order given.
  // Several threads take runs of consecutive jobs of one folder each: jobs
  // at work in one folder at once meet at its lock, where the system makes
  // its changes one at a time, and a thread that stays in its folders keeps
  // them in the table's cache. A run is at most a share of what is left, so
  // that the last ones still spread over the threads.
  auto take = [&](std::size_t& from, std::size_t& to) {
    std::size_t at = next.load(std::memory_order_relaxed);
    for (;;) {
      if (at >= count) {
        return false;
      }
      const std::size_t most = std::max<std::size_t>(1, (count - at) / (2 * threads));
      const PlannedFile& first = plan.files[at];
      std::size_t end = at + 1;
      while (end < count && end - at < most && plan.files[end].folder == first.folder &&
             plan.files[end].output_folder == first.output_folder) {
        ++end;
      }
      if (next.compare_exchange_weak(at, end, std::memory_order_relaxed)) {
        from = at;
        to = end;
        return true;
      }
    }
  };
  // With several threads, each takes a descriptor table of its own, so that
  // the opens and closes of one thread's files do not wait for another's at
  // the shared table's lock; the calling thread then opens the folders.
  // A folder to be opened costs a call to that thread: worth it where the
  // files are several a folder.
  const bool own_tables = threads > 1 && count > 1 &&
                          count >= kFilesAFolderForOwnTables * plan.Folders().Size() &&
                          PrepareDescriptorImport();
  std::optional<FolderServer> server;
  if (own_tables) {
    server.emplace(plan.Folders(), std::min(threads, count));
  }
  std::atomic<std::size_t> slots{0};
  const std::thread::id caller = std::this_thread::get_id();  // serves, or works alone
  auto work = [&] {
    const std::size_t slot = slots.fetch_add(1);
    struct Finish {
      FolderServer* server;
      ~Finish() {
        if (server != nullptr) {
          server->Finished();
        }
      }
    } finish{server ? &*server : nullptr};
    FolderServer* via = nullptr;
    if (server && std::this_thread::get_id() != caller && TakeOwnDescriptorTable()) {
      via = &*server;
      // The ending signals' handler removes what the run leaves (its
      // temporaries, its made folders) through descriptors of the shared
      // table: it runs on a thread that has it.
      const sigset_t ending = EndingSignals();
      pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    }
    ThreadFolders folders(plan.Folders(), via, slot);
    OutputFolderHold hold;
    std::size_t from = 0;
    std::size_t to = 0;
    while (take(from, to)) {
      for (std::size_t i = from; i < to; ++i) {
        const PlannedFile& file = plan.files[i];
        if (file.state != PlannedFile::State::kJob) {
          continue;
        }
        Console::Result result = Console::Result::kFailed;
        try {
          Job job(plan, file, settings, run_files, claimed, folders, hold);
          try {
            const ConvertOutcome outcome = job.Run(convert);
            for (const std::string& warning : outcome.warnings) {
              console.Warning(job.Shown(), warning);
            }
            const bool kept = outcome.result == ConvertOutcome::Result::kKept;
            result = kept ? Console::Result::kSkipped : Console::Result::kConverted;
            if (file.makes_folders && file.output_folder != kNoFolder) {
              plan.Folders().NoteHoldsAFile(file.output_folder);
            }
            Report(settings.report, plan, file,
                   kept ? ReportLine::Outcome::kKept : ReportLine::Outcome::kConverted,
                   outcome.warnings, FailureCause::kInput);
          } catch (const Error& error) {
            const std::string message = error.Detailed();
            console.Failure(job.Shown(), message);
            Report(settings.report, plan, file, ReportLine::Outcome::kFailed, {&message, 1},
                   CauseOf(error));
          }
        } catch (const std::bad_alloc&) {
          // The path as the walk found it, built without memory.
          char shown[4096];
          console.Failure(plan.InputShownInto(file, shown, sizeof shown), kOutOfResourcesMessage);
          ReportWithoutMemory(settings.report, plan, file, ReportLine::Outcome::kFailed,
                              kOutOfResourcesMessage, FailureCause::kSystem);
        } catch (const Error& error) {
          char shown[4096];
          console.Failure(plan.InputShownInto(file, shown, sizeof shown), error.what());
          ReportWithoutMemory(settings.report, plan, file, ReportLine::Outcome::kFailed,
                              error.what(), CauseOf(error));
        }
        console.Done(file.bytes, result);
      }
    }
  };

  if (own_tables) {
    RunOnNewThreads(std::min(threads, count), work,
                    [&](std::size_t started) noexcept { server->Serve(started); });
  } else {
    RunOnThreads(std::min(threads, count), work);
  }
}

}  // namespace tolvane
