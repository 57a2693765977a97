#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bitmap/bmp_format.h"
#include "bitmap/picture_format.h"
#include "cli/folder_table.h"
#include "cli/options.h"
#include "io/file_identity.h"
#include "io/same_file.h"

namespace tolvane {

// A name kept in the plan's arena: the block it is in, where it starts
// there, and its length.
struct ArenaName {
  std::uint32_t block = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;

  // Its last `tail` bytes, a name of their own.
  ArenaName Tail(std::size_t tail) const {
    return {block, offset + size - static_cast<std::uint32_t>(tail),
            static_cast<std::uint32_t>(tail)};
  }
};

// One input of the run and its output, in 64 bytes: names are kept in the
// plan's arena, folders in its FolderTable.
struct PlannedFile {
  // kElsewhere: a job that another shard of the run converts (--shard).
  enum class State : std::uint8_t { kJob, kRefused, kRepeated, kElsewhere };

  ArenaName input;                        // the input's name: its name in `folder`, or a path
  ArenaName output;                       // the output's name in `output_folder`, or a path (-o)
  FolderIndex folder = kNoFolder;         // kNoFolder: the name is a path ("-": standard input)
  FolderIndex output_folder = kNoFolder;  // kNoFolder: the output name is a path ("-": stdout)
  FileIdentity identity;                  // the input's, taken while planning
  std::uint64_t bytes = 0;                // the input's size, for the progress line
  bool identity_known = false;
  bool makes_folders = false;  // -d: the output's folders are made when missing
  State state = State::kJob;
};
// A plan holds millions of them: their size is what a planned file costs.
static_assert(sizeof(PlannedFile) == 64);

// What to do, decided in full before any file is written, so that the
// earlier input always wins an output that two would write, whatever the
// order in which parallel jobs finish.
class BatchPlan {
 public:
  explicit BatchPlan(std::size_t kept_folder_descriptors = 64);
  ~BatchPlan();
  BatchPlan(BatchPlan&&) noexcept;
  BatchPlan& operator=(BatchPlan&&) noexcept;

  // A job from a path to a path, as -o gives it (and tests build).
  void AddFile(const std::string& input, const std::string& output, std::uint64_t bytes = 0);

  // In the order a run of one job takes them; a deque grows without copying
  // what it holds, which keeps the plan's peak near its size.
  std::deque<PlannedFile> files;
  std::size_t failed = 0;  // inputs refused while planning
  FolderTable& Folders() const { return *folders_; }

  std::string_view Name(ArenaName name) const;
  std::string_view InputName(const PlannedFile& file) const;
  std::string_view OutputName(const PlannedFile& file) const;
  std::string InputShown(const PlannedFile& file) const;
  // The same without memory (see FolderTable::ShownInto).
  std::string_view InputShownInto(const PlannedFile& file, char* buffer,
                                  std::size_t size) const noexcept;
  std::string OutputShown(const PlannedFile& file) const;
  // The input's name in the folder it lies in.
  std::string LastName(const PlannedFile& file) const;
  // The identity of the folder the input lies in, when known: its table
  // folder's, or the one a named file's path names, looked at once for
  // each spelling of it (`looked_at` keeps the answers).
  using FolderLooks = std::unordered_map<std::string, std::optional<FileIdentity>>;
  std::optional<FileIdentity> InputFolderIdentity(const PlannedFile& file,
                                                  FolderLooks& looked_at) const;

  // When `file` is the same file (IsSameFile) as one the run reads: what
  // that is, "the input NAME" or "the file list LIST"; the own input `self`
  // excepted. Where the file's identity is unreliable, the inputs' folders
  // are looked at, on the first such call only.
  std::optional<std::string> ReadFileSameAs(const NamedFile& file, const PlannedFile* self) const;

  // When `place` (a folder and a name, and the file there, if any) is
  // where one of the plan's jobs, of any shard, writes its output: "the
  // output of NAME". Names are compared as IsSameFile compares them; the
  // output folders whose output has that name are looked at.
  std::optional<std::string> OutputAt(const NamedFile& place) const;

  // For the planner.
  ArenaName AddName(std::string_view name);
  void NoteOtherRead(FileIdentity identity, std::string what);
  // Notes every file of the plan whose identity is known as a file the run reads.
  void NoteReads();
  // Those files, by identity (then by their place in the plan).
  const std::vector<std::uint32_t>& ReadsByIdentity() const { return reads_; }

 private:
  // The two halves of ReadFileSameAs: by identity, and by folder and name.
  std::optional<std::string> ReadFileWithIdentity(FileIdentity identity,
                                                  const PlannedFile* self) const;
  std::optional<std::string> ReadFileNamedAlike(const NamedFile& file,
                                                const PlannedFile* self) const;

  // Names in blocks that never move (see ArenaName).
  std::deque<std::string> names_;
  std::unique_ptr<FolderTable> folders_;
  // The files of the plan whose identity is known, sorted by it.
  std::vector<std::uint32_t> reads_;
  // Other files the run reads: the file list.
  std::vector<std::pair<FileIdentity, std::string>> other_reads_;
  // The inputs by folder and name without case, made when first needed.
  struct NamedAlikeIndex;
  std::unique_ptr<NamedAlikeIndex> named_alike_;
  const NamedAlikeIndex& NamedAlike() const;
};

// One input the plan refuses, or a folder or list it cannot read.
struct PlanRefusal {
  const std::string& path;
  const std::string& message;
  std::string_view output;  // the output it would have written; empty where none
  bool system = false;      // the system's failure (a folder or list unreadable), not the input's
};
using FailureSink = std::function<void(const PlanRefusal& refusal)>;

// Gathers the inputs (arguments, the file list, the folders walked with
// -r), decides each one's output, and refuses, through `failed`, in the
// order of the inputs:
//  - an input whose output an earlier input writes ("OUT is also the output
//    of EARLIER"), outputs compared by their folder's identity and name; a
//    file reached twice with one output is one input;
//  - folders without -r, folders and lists that cannot be read, list names
//    that lead out of the output folder.
// An output's name is its input's with the format's suffix for extension.
// Each input is looked at once (its identity and size), several at once;
// nothing is opened but folders and the list, and no output looked up.
BatchPlan PlanBatch(const Ras2BmpOptions& options, unsigned threads,
                    std::size_t kept_folder_descriptors, const FailureSink& failed,
                    const PictureFormat& format = Bmp());

}  // namespace tolvane
