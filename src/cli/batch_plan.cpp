#include "cli/batch_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "base/error.h"
#include "cli/file_identity.h"
#include "cli/file_list.h"
#include "cli/folder_walk.h"
#include "cli/output_folders.h"
#include "cli/paths.h"
#include "convert/ras_to_bmp.h"
#include "io/file_source.h"
#include "ras/ras_header.h"

namespace tolvane {
namespace {

// An input and its output, before the checks.
struct Candidate {
  std::string input;
  std::string read_path;
  std::string output;
};

// A file the run reads that is no input of a job: the file list, or an
// input refused while gathering. No output may be written over it either.
struct OtherRead {
  std::optional<PathIdentity> identity;
  std::string what;  // "the file list LIST", "the input NAME"
};

std::optional<PathIdentity> IdentityOf(const std::string& path) {
  struct stat info {};
  const int got = path == "-" ? fstat(STDIN_FILENO, &info) : stat(path.c_str(), &info);
  if (got != 0) {
    return std::nullopt;
  }
  return PathIdentity{info.st_dev, info.st_ino, ""};
}

class Gatherer {
 public:
  Gatherer(const Ras2BmpOptions& options, const FailureSink& failed, BatchPlan& plan)
      : options_(options), failed_(failed), plan_(plan) {}

  // The files read besides the inputs of the jobs gathered.
  std::vector<OtherRead> OtherReads() { return std::move(other_reads_); }

  std::vector<Candidate> Gather() {
    for (const std::string& input : options_.inputs) {
      if (input == "-") {
        candidates_.push_back({input, input, *options_.output});
      } else {
        Add(input, input, std::nullopt);
      }
    }
    if (options_.files_from) {
      other_reads_.push_back(
          {IdentityOf(*options_.files_from), "the file list " + *options_.files_from});
      std::vector<std::string> listed;
      try {
        listed = ReadFileList(*options_.files_from, options_.list_separator);
      } catch (const Error& error) {
        Fail(*options_.files_from, error.what());
      }
      for (const std::string& name : listed) {
        AddListed(name);
      }
    }
    return std::move(candidates_);
  }

 private:
  void Fail(const std::string& path, const std::string& message) {
    failed_(path, message);
    ++plan_.failed;
  }

  // A list names files as they lie below the output folder.
  void AddListed(const std::string& name) {
    // A listed "-" is a file of that name, not standard input.
    const std::string read_path = name == "-" ? "./-" : name;
    std::optional<std::string> place;
    if (options_.output_dir) {
      place = PlaceBelowOutputFolder(name);
      if (!place) {
        other_reads_.push_back({IdentityOf(read_path), "the input " + name});
        Fail(name, "the name leads out of the output folder with '..'");
        return;
      }
    }
    Add(name, read_path, place);
  }

  // `place`: where a listed name goes below the output folder; none for an
  // argument, whose file goes straight into it and whose folder's layout
  // starts there.
  void Add(const std::string& input, const std::string& read_path,
           const std::optional<std::string>& place) {
    struct stat info {};
    if (stat(read_path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      std::string output;
      if (options_.output) {
        output = *options_.output;
      } else if (options_.output_dir) {
        output = JoinPath(*options_.output_dir,
                          BmpNameFor(place ? *place : SplitPath(read_path).second));
      } else {
        output = BmpNameFor(read_path);
      }
      candidates_.push_back({input, read_path, output});
      return;
    }
    if (!options_.recursive) {
      Fail(input, "is a folder; -r converts the ras files in it");
      return;
    }
    const std::string layout_root =
        options_.output_dir ? JoinPath(*options_.output_dir, place.value_or("")) : "";
    WalkRasFiles(read_path, {.found =
                                 [&](const std::string& path, const std::string& below) {
                                   const std::string output =
                                       options_.output_dir
                                           ? JoinPath(layout_root, BmpNameFor(below))
                                           : BmpNameFor(path);
                                   candidates_.push_back({path, path, output});
                                 },
                             .failed = [&](const std::string& path,
                                           const std::string& message) { Fail(path, message); }});
  }

  const Ras2BmpOptions& options_;
  const FailureSink& failed_;
  BatchPlan& plan_;
  std::vector<Candidate> candidates_;
  std::vector<OtherRead> other_reads_;
};

// Whether a regular file's header promises a picture that the converter
// will write: it opens, and its picture is neither empty nor too large.
bool HasPictureToWrite(const std::string& path) {
  // Looked at before it is opened: opening a FIFO would take the place of
  // the reader its writer waits for.
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  try {
    FileSource source(path, FileSource::Kind::kRegularOnly);
    RefuseWhatTheHeaderRules(ReadRasHeader(source));
    return true;
  } catch (const Error&) {
    return false;  // the converter reports it when the job runs
  }
}

}  // namespace

BatchPlan PlanBatch(const Ras2BmpOptions& options, const FailureSink& failed) {
  BatchPlan plan;
  Gatherer gatherer(options, failed, plan);
  std::vector<Candidate> candidates = gatherer.Gather();
  auto fail = [&](const std::string& path, const std::string& message) {
    failed(path, message);
    ++plan.failed;
  };

  // Every input named counts as one, also those refused below: no output
  // may be written over any of them.
  std::map<PathIdentity, std::string> inputs;  // what each file read is
  std::vector<std::optional<PathIdentity>> input_of(candidates.size());
  std::vector<std::uint64_t> bytes_of(candidates.size(), 0);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    struct stat info {};
    if (candidates[i].read_path != "-" && stat(candidates[i].read_path.c_str(), &info) == 0) {
      input_of[i] = PathIdentity{info.st_dev, info.st_ino, ""};
      inputs.try_emplace(*input_of[i], "the input " + candidates[i].input);
      if (S_ISREG(info.st_mode)) {
        bytes_of[i] = static_cast<std::uint64_t>(info.st_size);
      }
    }
  }
  for (const OtherRead& read : gatherer.OtherReads()) {
    if (read.identity) {
      inputs.try_emplace(*read.identity, read.what);
    }
  }

  // The folders of outputs that will be written are made before any output
  // is looked up, one after the other: the parallel jobs then find the
  // names they look up already known to be free, which the system answers
  // without a lock. Inputs that will be refused get none; those that cannot
  // be looked at beforehand (a FIFO) get theirs as their picture comes.
  std::vector<bool> folders_made(candidates.size(), false);
  if (options.output_dir) {
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (candidates[i].read_path == "-" || !HasPictureToWrite(candidates[i].read_path)) {
        continue;
      }
      try {
        MakeFoldersFor(candidates[i].output);
        folders_made[i] = true;
      } catch (const Error&) {
        // The job fails with this when it runs.
      }
    }
  }

  // First come, first served: each output belongs to the first input that
  // writes it. Standard output is taken by the one input that -o allows.
  struct Kept {
    const Candidate* candidate;
    std::optional<PathIdentity> output;
    std::optional<PathIdentity> input;
    std::uint64_t bytes;
  };
  OutputIdentities identities;
  std::map<PathIdentity, const Candidate*> owners;
  std::vector<Kept> kept;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Candidate& candidate = candidates[i];
    Kept entry{&candidate, std::nullopt, input_of[i], bytes_of[i]};
    if (candidate.output != "-") {
      entry.output = identities.Of(candidate.output);
      const auto [owner, fresh] = owners.try_emplace(*entry.output, &candidate);
      if (!fresh) {
        fail(candidate.input, candidate.output + " is also the output of " + owner->second->input);
        continue;
      }
    }
    kept.push_back(entry);
  }

  // No output may be written over an input of the batch, which another job
  // may be reading at that very moment.
  for (const Kept& entry : kept) {
    const Candidate& candidate = *entry.candidate;
    struct stat info {};
    if (options.no_clobber && candidate.output != "-" &&
        lstat(candidate.output.c_str(), &info) == 0) {
      ++plan.skipped;
      continue;
    }
    if (entry.output && entry.output == entry.input) {
      fail(candidate.input, "the output would replace the input");
      continue;
    }
    if (entry.output) {
      const auto input = inputs.find(*entry.output);
      if (input != inputs.end()) {
        fail(candidate.input, candidate.output + " is also " + input->second);
        continue;
      }
    }
    plan.jobs.push_back(
        {candidate.input, candidate.read_path, candidate.output, entry.bytes,
         options.no_clobber && candidate.output != "-",
         options.output_dir.has_value() && !folders_made[entry.candidate - candidates.data()]});
  }
  return plan;
}

}  // namespace tolvane
