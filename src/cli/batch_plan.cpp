#include "cli/batch_plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "base/error.h"
#include "cli/failure_cause.h"
#include "cli/file_list.h"
#include "cli/folder_walk.h"
#include "cli/paths.h"
#include "cli/worker_threads.h"
#include "io/split_path.h"

namespace tolvane {
namespace {

// The size of a block of the names' arena.
constexpr std::size_t kNameBlock = std::size_t{1} << 20;

// A refusal, reported in the order of the inputs once the plan is whole.
struct Refusal {
  std::size_t position;  // the file of the plan it belongs before or to
  std::string path;
  std::string message;
  std::string output = {};  // the output it would have written, where it has one
  bool system = false;      // a failure of the system, not of the input
};

// A name and its folder's identity, for a lookup without ASCII case.
std::uint64_t HashAlike(FileIdentity folder, std::string_view name) {
  return std::hash<FileIdentity>{}(folder)*0x9E3779B97F4A7C15ull ^
         std::hash<std::string>{}(FoldedName(name));
}

// What a named input turned out to be.
enum class Kind : std::uint8_t { kMissing, kFile, kFolder };

class Planner {
 public:
  Planner(const Ras2BmpOptions& options, unsigned threads, const PictureFormat& format,
          BatchPlan& plan)
      : options_(options), suffix_(format.Suffix()), threads_(std::max(1u, threads)), plan_(plan) {}

  std::vector<Refusal> Plan() {
    GatherNamed();
    // One tree walked alone reaches each file once.
    const bool several_named = named_.size() > 1;
    TakeIdentities();
    WalkFolders();
    LayOut();
    IdentifyFoldersBesideInputs();
    // The inputs by identity, which DropRepeats groups by too.
    NoteReads();
    if (several_named) {
      DropRepeats();
    }
    RefuseClashes();
    std::stable_sort(refusals_.begin(), refusals_.end(),
                     [](const Refusal& a, const Refusal& b) { return a.position < b.position; });
    return std::move(refusals_);
  }

 private:
  // A file or folder named by an argument or the list, before it is looked at.
  struct Named {
    PlannedFile file;     // input: the path; output: where a listed name goes below -d
    bool placed = false;  // output holds that place
    Kind kind = Kind::kMissing;
    FolderIndex root = kNoFolder;  // a folder to walk
  };

  // The arguments, then the names of each list in the order given.
  void GatherNamed() {
    for (const std::string& input : options_.inputs) {
      Named named;
      named.file.input = plan_.AddName(input);
      named_.push_back(named);
    }
    for (const std::string& path : options_.files_from) {
      // A list that fails is reported where it stands; the others still count.
      try {
        const FileIdentity list = ReadFileList(
            path, options_.list_separator, [&](std::string_view name) { AddListed(name); },
            [&](const std::string& message) {
              refusals_.push_back({named_.size(), path, message});
              ++plan_.failed;
            });
        plan_.NoteOtherRead(list, "the file list " + path);
      } catch (const Error& error) {
        refusals_.push_back(
            {named_.size(), path, error.Detailed(), {}, CauseOf(error) == FailureCause::kSystem});
        ++plan_.failed;
      }
    }
  }

  // A list names files as they lie below the output folder; a listed "-"
  // is a file of that name, not standard input.
  void AddListed(std::string_view listed) {
    const std::string_view name = listed == "-" ? std::string_view("./-") : listed;
    Named named;
    named.file.input = plan_.AddName(name);
    if (options_.output_dir && IsPlainRelativePath(listed)) {
      named.placed = true;  // the name is its own place: its bytes are kept once
      named.file.output = named.file.input.Tail(listed.size());
    } else if (options_.output_dir) {
      const std::optional<std::string> place = PlaceBelowOutputFolder(listed);
      if (!place) {
        named.file.state = PlannedFile::State::kRefused;
        refusals_.push_back({named_.size(), std::string(listed),
                             "the name leads out of the output folder with '..'"});
        ++plan_.failed;
      } else {
        named.placed = true;
        // Most names end in their own place: those bytes are kept once.
        const bool same = name.ends_with(*place);
        named.file.output = same ? named.file.input.Tail(place->size()) : plan_.AddName(*place);
      }
    }
    named_.push_back(named);
  }

  // One fstatat for each named input, links followed, several at once.
  void TakeIdentities() {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
      std::string path;
      constexpr std::size_t kStep = 256;
      for (std::size_t from = next.fetch_add(kStep); from < named_.size();
           from = next.fetch_add(kStep)) {
        for (std::size_t i = from; i < std::min(from + kStep, named_.size()); ++i) {
          Named& named = named_[i];
          const std::string_view name = plan_.InputName(named.file);
          if (name == "-" && named.file.state == PlannedFile::State::kJob &&
              i < options_.inputs.size()) {
            continue;  // standard input: nothing to look at
          }
          struct stat info {};
          path.assign(name);  // NUL-ended for the system, its memory kept for the next
          if (fstatat(AT_FDCWD, path.c_str(), &info, 0) != 0) {
            continue;  // the job reports why it cannot be opened
          }
          named.file.identity = FileIdentity::Of(info);
          named.file.identity_known = true;
          named.kind = S_ISDIR(info.st_mode) ? Kind::kFolder : Kind::kFile;
          if (S_ISREG(info.st_mode)) {
            named.file.bytes = static_cast<std::uint64_t>(info.st_size);
          }
        }
      }
    };
    RunOnThreads(work, named_.size() / 1024);
  }

  // The named folders, each walked once with -r.
  void WalkFolders() {
    std::vector<FolderIndex> roots;
    for (std::size_t i = 0; i < named_.size(); ++i) {
      Named& named = named_[i];
      if (named.kind != Kind::kFolder || named.file.state != PlannedFile::State::kJob) {
        continue;
      }
      if (!options_.recursive) {
        named.file.state = PlannedFile::State::kRefused;
        refusals_.push_back({i, std::string(plan_.InputName(named.file)),
                             "is a folder; -r converts the ras files in it"});
        ++plan_.failed;
        continue;
      }
      named.root = plan_.Folders().Named(std::string(plan_.InputName(named.file)));
      plan_.Folders().NoteIdentity(named.root, named.file.identity);
      roots.push_back(named.root);
    }
    if (!roots.empty()) {
      walk_.emplace(plan_.Folders(), threads_);
      walk_->Walk(roots);
    }
  }

  // The files of the plan in the order one job takes them, each with its
  // output; refusals so far are moved to the positions of the files.
  void LayOut() {
    const std::size_t earlier_refusals = refusals_.size();
    // Where each named input's files start, kept only for earlier refusals.
    std::vector<std::uint32_t> position_of(earlier_refusals == 0 ? 0 : named_.size() + 1);
    const FolderIndex output_root =
        options_.output_dir ? plan_.Folders().Named(*options_.output_dir) : kNoFolder;
    const std::size_t count = named_.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (!position_of.empty()) {
        position_of[i] = static_cast<std::uint32_t>(plan_.files.size());
      }
      const Named named = named_.front();
      named_.pop_front();  // its memory goes as the plan's grows
      if (named.kind == Kind::kFolder) {
        if (named.root != kNoFolder) {
          LayOutTree(named.root, MirrorOf(named, output_root));
        }
        continue;
      }
      PlannedFile file = named.file;
      if (options_.output) {
        SetOutput(file, kNoFolder, *options_.output);
      } else if (options_.output_dir && named.placed) {
        // A place is in its normal form: its folder is all before its last slash.
        std::string_view place = plan_.OutputName(file);
        while (place.size() > 1 && place.back() == '/') {
          place.remove_suffix(1);  // "d/" names "d" in "."
        }
        const std::size_t slash = place.rfind('/');
        const std::string_view folder =
            slash == std::string_view::npos ? std::string_view() : place.substr(0, slash);
        SetOutput(file, PlaceFolder(output_root, folder),
                  OutputNameFor(place.substr(slash + 1), suffix_));
        file.makes_folders = true;
      } else if (options_.output_dir) {
        SetOutput(file, output_root,
                  OutputNameFor(SplitPath(std::string(plan_.InputName(file))).second, suffix_));
        file.makes_folders = true;
      } else {
        const std::string path(plan_.InputName(file));
        // A name without a folder is in the working folder, shown as it was named.
        const auto [folder, name] = SplitPath(path);
        const bool bare = path.find('/') == std::string::npos;
        SetOutput(file, plan_.Folders().Named(bare ? "" : folder), OutputNameFor(name, suffix_));
      }
      plan_.files.push_back(file);
    }
    if (!position_of.empty()) {
      position_of[count] = static_cast<std::uint32_t>(plan_.files.size());
    }
    for (std::size_t i = 0; i < earlier_refusals; ++i) {
      refusals_[i].position = position_of[refusals_[i].position];
    }
    walk_.reset();
  }

  // Where the layout of a walked folder starts below -d: -d itself for an
  // argument, the place a list names for a listed folder; none without -d.
  FolderIndex MirrorOf(const Named& named, FolderIndex output_root) {
    if (output_root == kNoFolder) {
      return kNoFolder;
    }
    return named.placed ? FolderBelow(output_root, plan_.OutputName(named.file)) : output_root;
  }

  // The folder of a listed place below -d: lists name most files beside
  // the one before, so the last answer is kept.
  FolderIndex PlaceFolder(FolderIndex root, std::string_view folder) {
    if (!last_place_ || last_place_->root != root || last_place_->folder != folder) {
      last_place_ = {root, std::string(folder), FolderBelow(root, folder)};
    }
    return last_place_->index;
  }

  // The folder `below` ("a/b", "." or "") inside `root`.
  FolderIndex FolderBelow(FolderIndex root, std::string_view below) {
    FolderIndex folder = root;
    std::size_t from = 0;
    while (from < below.size()) {
      std::size_t end = below.find('/', from);
      if (end == std::string::npos) {
        end = below.size();
      }
      const std::string_view part = below.substr(from, end - from);
      if (!part.empty() && part != ".") {
        folder = plan_.Folders().Child(folder, part, FolderTable::Links::kFollowedAtFirst);
      }
      from = end + 1;
    }
    return folder;
  }

  // Depth first, in the order of the names, with the folders still to
  // finish on a stack of their own, however deep the tree.
  void LayOutTree(FolderIndex root, FolderIndex mirror) {
    struct Step {
      FolderIndex folder, mirror;
      FolderListing* listing;
      std::size_t next;
    };
    std::vector<Step> steps;
    auto enter = [&](FolderIndex folder, FolderIndex mirror_folder) {
      FolderListing* listing = walk_->ListingOf(folder);
      if (listing != nullptr && listing->failure) {
        refusals_.push_back(
            {plan_.files.size(), plan_.Folders().Shown(folder), *listing->failure, {}, true});
        ++plan_.failed;
      }
      steps.push_back({folder, mirror_folder, listing, 0});
    };
    enter(root, mirror);
    while (!steps.empty()) {
      Step& step = steps.back();
      if (step.listing == nullptr || step.next == step.listing->entries.size()) {
        if (step.listing != nullptr) {
          *step.listing = FolderListing();  // done with: its memory goes
        }
        steps.pop_back();
        continue;
      }
      const FolderListing::Entry entry = step.listing->entries[step.next++];
      const std::string_view name = step.listing->NameOf(entry);
      if (entry.error != 0) {
        const std::string shown = plan_.Folders().Shown(step.folder, name);
        refusals_.push_back({plan_.files.size(), shown,
                             entry.folder != kNoFolder
                                 ? "Cannot open folder " + shown + ": " + std::strerror(entry.error)
                                 : Error(ErrorKind::kCannotOpen, shown, entry.error).Detailed()});
        ++plan_.failed;
        continue;
      }
      if (entry.folder != kNoFolder) {
        const FolderIndex mirror_child =
            step.mirror == kNoFolder
                ? kNoFolder
                : plan_.Folders().Child(step.mirror, name, FolderTable::Links::kFollowedAtFirst);
        enter(entry.folder, mirror_child);  // `step` is not used past this point
        continue;
      }
      PlannedFile file;
      file.input = plan_.AddName(name);
      file.folder = step.folder;
      file.identity = entry.identity;
      file.identity_known = true;
      file.bytes = entry.bytes;
      file.makes_folders = step.mirror != kNoFolder;
      SetOutput(file, step.mirror == kNoFolder ? step.folder : step.mirror,
                OutputNameFor(name, suffix_));
      plan_.files.push_back(file);
    }
  }

  void SetOutput(PlannedFile& file, FolderIndex folder, std::string_view name) {
    file.output_folder = folder;
    file.output = plan_.AddName(name);
  }

  // The folders that outputs beside named inputs go into, each looked at
  // once, so that two spellings of one folder are known as one.
  void IdentifyFoldersBesideInputs() {
    if (options_.output || options_.output_dir) {
      return;
    }
    std::vector<bool> seen(plan_.Folders().Size(), false);
    for (const PlannedFile& file : plan_.files) {
      if (file.folder != kNoFolder || file.output_folder == kNoFolder || seen[file.output_folder]) {
        continue;
      }
      seen[file.output_folder] = true;
      struct stat info {};
      const std::string path = plan_.Folders().Shown(file.output_folder);
      if (stat(path.empty() ? "." : path.c_str(), &info) == 0) {
        plan_.Folders().NoteIdentity(file.output_folder, FileIdentity::Of(info));
      }
    }
  }

  // A file reached twice, as by "-r tree tree/a", is one input, converted
  // where it is reached first: the same file under the same name in the
  // same folder (two hard links of one file are two inputs).
  void DropRepeats() {
    BatchPlan::FolderLooks looked_at;
    const auto& files = plan_.files;
    std::vector<std::uint32_t> known;
    for (const std::uint32_t i : plan_.ReadsByIdentity()) {
      if (files[i].state == PlannedFile::State::kJob) {
        known.push_back(i);
      }
    }
    // The folders and names kept so far of one identity: each file after
    // the first of its kind is a repeat. Looked up, not compared with every
    // file before it, as one file may have thousands of hard links; only the
    // kinds are kept, as one may be listed a million times.
    std::set<std::pair<FileIdentity, std::string>> kept;
    for (std::size_t from = 0; from < known.size();) {
      std::size_t to = from + 1;
      while (to < known.size() && files[known[to]].identity == files[known[from]].identity) {
        ++to;
      }
      if (to - from > 1) {
        kept.clear();
        for (std::size_t i = from; i < to; ++i) {
          PlannedFile& file = plan_.files[known[i]];
          // A file whose folder cannot be looked at is no repeat.
          const auto folder = plan_.InputFolderIdentity(file, looked_at);
          if (folder && !kept.emplace(*folder, plan_.LastName(file)).second) {
            file.state = PlannedFile::State::kRepeated;
          }
        }
      }
      from = to;
    }
  }

  // First come, first served: each output belongs to the first input that
  // writes it. Outputs are compared by their folder (its identity, or for
  // one not made yet its place in the table) and their name.
  void RefuseClashes() {
    if (options_.output) {
      return;
    }
    std::vector<FileIdentity> folder_keys(plan_.Folders().Size());
    for (FolderIndex i = 0; i < folder_keys.size(); ++i) {
      const auto identity = plan_.Folders().Identity(i);
      folder_keys[i] = identity ? *identity : FileIdentity{static_cast<dev_t>(-1), i};
    }
    // Each output's first input, in a table open-addressed by the output's
    // hash: one pass over the files, in their order.
    struct Slot {
      std::uint32_t check = 0;  // the hash's high half
      std::uint32_t owner = 0;  // the owning file + 1; 0: free
    };
    // Twice as many slots as jobs: repeats and refusals take none.
    std::size_t jobs = 0;
    for (const PlannedFile& file : plan_.files) {
      jobs += file.state == PlannedFile::State::kJob ? 1 : 0;
    }
    std::size_t slots = 16;
    while (slots < 2 * jobs) {
      slots *= 2;
    }
    std::vector<Slot> owners(slots);
    std::uint32_t i = 0;
    for (auto at = plan_.files.begin(); at != plan_.files.end(); ++at, ++i) {
      PlannedFile& later = *at;
      if (later.state != PlannedFile::State::kJob) {
        continue;
      }
      const std::string_view name = plan_.OutputName(later);
      const FileIdentity folder = folder_keys[later.output_folder];
      const std::uint64_t hash =
          std::hash<std::string_view>{}(name) ^ std::hash<FileIdentity>{}(folder);
      const auto check = static_cast<std::uint32_t>(hash >> 32);
      for (std::size_t slot = hash & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
        Slot& entry = owners[slot];
        if (entry.owner == 0) {
          entry = {check, i + 1};
          break;
        }
        const PlannedFile& owner = plan_.files[entry.owner - 1];
        if (entry.check != check || folder_keys[owner.output_folder] != folder ||
            plan_.OutputName(owner) != name) {
          continue;
        }
        if (owner.identity_known && later.identity_known && owner.identity == later.identity) {
          later.state = PlannedFile::State::kRepeated;  // one file reached twice
        } else {
          later.state = PlannedFile::State::kRefused;
          std::string output = plan_.OutputShown(later);
          std::string message = output + " is also the output of " + plan_.InputShown(owner);
          refusals_.push_back({i, plan_.InputShown(later), std::move(message), std::move(output)});
          ++plan_.failed;
        }
        break;
      }
    }
  }

  // No output may be written over any file the run reads.
  void NoteReads() { plan_.NoteReads(); }

  template <typename Work>
  void RunOnThreads(Work& work, std::size_t useful) {
    tolvane::RunOnThreads(std::min<std::size_t>(threads_, std::max<std::size_t>(1, useful)), work);
  }

  const Ras2BmpOptions& options_;
  std::string_view suffix_;  // of the outputs' names
  const unsigned threads_;
  BatchPlan& plan_;
  std::deque<Named> named_;
  std::optional<FolderWalk> walk_;
  struct Place {
    FolderIndex root;
    std::string folder;
    FolderIndex index;
  };
  std::optional<Place> last_place_;
  std::vector<Refusal> refusals_;
};

}  // namespace

struct BatchPlan::NamedAlikeIndex {
  std::once_flag made;
  struct Entry {
    std::uint64_t hash;
    FileIdentity folder;
    std::uint32_t file;
  };
  std::vector<Entry> entries;  // sorted by hash
};

BatchPlan::BatchPlan(std::size_t kept_folder_descriptors)
    : folders_(std::make_unique<FolderTable>(kept_folder_descriptors)),
      named_alike_(std::make_unique<NamedAlikeIndex>()) {}
BatchPlan::~BatchPlan() = default;
BatchPlan::BatchPlan(BatchPlan&&) noexcept = default;
BatchPlan& BatchPlan::operator=(BatchPlan&&) noexcept = default;

std::string BatchPlan::LastName(const PlannedFile& file) const {
  return file.folder != kNoFolder ? std::string(InputName(file))
                                  : SplitPath(std::string(InputName(file))).second;
}

std::optional<FileIdentity> BatchPlan::InputFolderIdentity(const PlannedFile& file,
                                                           FolderLooks& looked_at) const {
  if (file.folder != kNoFolder) {
    return folders_->Identity(file.folder);
  }
  if (InputName(file) == "-") {
    return std::nullopt;
  }
  const std::string path = SplitPath(std::string(InputName(file))).first;
  auto [at, added] = looked_at.try_emplace(path);
  if (added) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
      at->second = FileIdentity::Of(info);
    }
  }
  return at->second;
}

const BatchPlan::NamedAlikeIndex& BatchPlan::NamedAlike() const {
  NamedAlikeIndex& index = *named_alike_;
  std::call_once(index.made, [&] {
    FolderLooks looked_at;
    for (std::uint32_t i = 0; i < files.size(); ++i) {
      const PlannedFile& file = files[i];
      const std::optional<FileIdentity> folder = InputFolderIdentity(file, looked_at);
      if (folder) {
        index.entries.push_back({HashAlike(*folder, LastName(file)), *folder, i});
      }
    }
    std::sort(index.entries.begin(), index.entries.end(),
              [](const auto& a, const auto& b) { return a.hash < b.hash; });
  });
  return index;
}

std::optional<std::string> BatchPlan::ReadFileSameAs(const NamedFile& file,
                                                     const PlannedFile* self) const {
  if (auto other = ReadFileWithIdentity(file.file, self)) {
    return other;
  }
  return file.identity_unreliable ? ReadFileNamedAlike(file, self) : std::nullopt;
}

std::optional<std::string> BatchPlan::ReadFileNamedAlike(const NamedFile& named,
                                                         const PlannedFile* self) const {
  const NamedAlikeIndex& index = NamedAlike();
  const std::uint64_t hash = HashAlike(named.folder, named.name);
  auto at =
      std::lower_bound(index.entries.begin(), index.entries.end(), hash,
                       [](const auto& entry, std::uint64_t wanted) { return entry.hash < wanted; });
  for (; at != index.entries.end() && at->hash == hash; ++at) {
    const PlannedFile& file = files[at->file];
    // By place alone: identities were asked by ReadFileWithIdentity.
    if (&file != self && IsSameFile({FileIdentity{}, at->folder, LastName(file), true}, named)) {
      return "the input " + InputShown(file);
    }
  }
  return std::nullopt;
}

void BatchPlan::AddFile(const std::string& input, const std::string& output, std::uint64_t bytes) {
  PlannedFile file;
  file.input = AddName(input);
  file.output = AddName(output);
  file.bytes = bytes;
  files.push_back(file);
}

ArenaName BatchPlan::AddName(std::string_view name) {
  if (names_.empty() || names_.back().capacity() - names_.back().size() < name.size()) {
    names_.emplace_back().reserve(std::max(kNameBlock, name.size()));
  }
  std::string& block = names_.back();
  const ArenaName at{static_cast<std::uint32_t>(names_.size() - 1),
                     static_cast<std::uint32_t>(block.size()),
                     static_cast<std::uint32_t>(name.size())};
  block.append(name);
  return at;
}

std::string_view BatchPlan::Name(ArenaName name) const {
  return std::string_view(names_[name.block]).substr(name.offset, name.size);
}

std::string_view BatchPlan::InputName(const PlannedFile& file) const {
  return Name(file.input);
}

std::string_view BatchPlan::OutputName(const PlannedFile& file) const {
  return Name(file.output);
}

std::string BatchPlan::InputShown(const PlannedFile& file) const {
  return file.folder == kNoFolder ? std::string(InputName(file))
                                  : folders_->Shown(file.folder, InputName(file));
}

std::string_view BatchPlan::InputShownInto(const PlannedFile& file, char* buffer,
                                           std::size_t size) const noexcept {
  return file.folder == kNoFolder ? InputName(file)
                                  : folders_->ShownInto(file.folder, InputName(file), buffer, size);
}

std::string BatchPlan::OutputShown(const PlannedFile& file) const {
  return file.output_folder == kNoFolder ? std::string(OutputName(file))
                                         : folders_->Shown(file.output_folder, OutputName(file));
}

std::optional<std::string> BatchPlan::OutputAt(const NamedFile& place) const {
  const std::string folded = place.identity_unreliable ? FoldedName(place.name) : std::string();
  const auto named_alike = [&](std::string_view name) {
    return name == place.name || (place.identity_unreliable && name.size() == place.name.size() &&
                                  FoldedName(name) == folded);
  };
  const auto identity_at = [](const std::string& path) -> std::optional<FileIdentity> {
    struct stat info {};
    if (stat(path.empty() ? "." : path.c_str(), &info) != 0) {
      return std::nullopt;
    }
    return FileIdentity::Of(info);
  };
  std::unordered_map<FolderIndex, std::optional<FileIdentity>> looked_at;
  for (const PlannedFile& file : files) {
    if (file.state != PlannedFile::State::kJob && file.state != PlannedFile::State::kElsewhere) {
      continue;
    }
    const std::string_view name = OutputName(file);
    std::optional<FileIdentity> folder;
    if (file.output_folder == kNoFolder) {  // -o: a path, whose links are followed
      if (name == "-") {
        continue;
      }
      const auto [path_folder, last] = SplitPath(std::string(name));
      if (place.file != FileIdentity{} && identity_at(std::string(name)) == place.file) {
        return "the output of " + InputShown(file);
      }
      if (!named_alike(last)) {
        continue;
      }
      folder = identity_at(path_folder);
    } else {
      if (!named_alike(name)) {
        continue;
      }
      const auto [at, added] = looked_at.try_emplace(file.output_folder);
      if (added) {
        at->second = folders_->Identity(file.output_folder);
        if (!at->second) {
          at->second = identity_at(folders_->Shown(file.output_folder));
        }
      }
      folder = at->second;
    }
    if (folder == place.folder) {
      return "the output of " + InputShown(file);
    }
  }
  return std::nullopt;
}

void BatchPlan::NoteOtherRead(FileIdentity identity, std::string what) {
  other_reads_.emplace_back(identity, std::move(what));
}

void BatchPlan::NoteReads() {
  // Sorted with the identities beside the indices: the plan's files are far
  // apart in memory.
  struct Read {
    FileIdentity identity;
    std::uint32_t file;
  };
  std::size_t known = 0;
  for (const PlannedFile& file : files) {
    known += file.identity_known ? 1 : 0;
  }
  std::vector<Read> sorted;
  sorted.reserve(known);  // grown by doubling, it would hold half as much again for a while
  std::uint32_t i = 0;
  for (auto at = files.begin(); at != files.end(); ++at, ++i) {
    if (at->identity_known) {
      sorted.push_back({at->identity, i});
    }
  }
  std::sort(sorted.begin(), sorted.end(), [](const Read& a, const Read& b) {
    return std::pair(a.identity, a.file) < std::pair(b.identity, b.file);
  });
  reads_.resize(sorted.size());
  std::transform(sorted.begin(), sorted.end(), reads_.begin(),
                 [](const Read& read) { return read.file; });
}

std::optional<std::string> BatchPlan::ReadFileWithIdentity(FileIdentity identity,
                                                           const PlannedFile* self) const {
  for (const auto& [read, what] : other_reads_) {
    if (read == identity) {
      return what;
    }
  }
  auto at = std::lower_bound(reads_.begin(), reads_.end(), identity,
                             [this](std::uint32_t file, const FileIdentity& wanted) {
                               return files[file].identity < wanted;
                             });
  for (; at != reads_.end() && files[*at].identity == identity; ++at) {
    const PlannedFile& file = files[*at];
    if (&file != self && !(self != nullptr && self->identity_known && self->identity == identity)) {
      return "the input " + InputShown(file);
    }
  }
  return std::nullopt;
}

BatchPlan PlanBatch(const Ras2BmpOptions& options, unsigned threads,
                    std::size_t kept_folder_descriptors, const FailureSink& failed,
                    const PictureFormat& format) {
  BatchPlan plan(kept_folder_descriptors);
  plan.Folders().FlushMadeFolders(options.output_policy.sync);
  Planner planner(options, threads, format, plan);
  for (const Refusal& refusal : planner.Plan()) {
    failed({refusal.path, refusal.message, refusal.output, refusal.system});
  }
  return plan;
}

}  // namespace tolvane
