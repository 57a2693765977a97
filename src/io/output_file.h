#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "io/existing_output.h"
#include "io/file_identity.h"
#include "io/in_place_output.h"
#include "io/output_policy.h"
#include "io/output_target.h"
#include "io/output_way.h"
#include "io/temporary_file.h"
#include "io/unique_fd.h"

namespace tolvane {

class RunFiles;

struct OutputOptions {
  // Whether an existing file is kept, and whether the file is flushed.
  OutputPolicy policy;
  // The files this run made: one of them is never replaced, and the new
  // file joins them before it gets its name.
  RunFiles* run_files = nullptr;
  // The name is taken for a new file without a look first (a plain name in
  // the open folder, nothing else): written, then named without replacing,
  // which is atomic. Where the name turns out taken, Commit changes nothing
  // and says kTaken: the caller then writes the file again through an
  // OutputFile that looks (and so finds a replacement, an overwrite in
  // place, a stream, or a refusal). Saves a look for every new file, at the
  // cost of a wasted write for each that exists.
  bool presume_new = false;
  // Called with the existing file that the name reaches (links followed),
  // when there is one, before anything is created or changed; raises to
  // refuse it.
  std::function<void(const ExistingOutput&)> check_existing;
  // The caller holds the folder with a shared lock (flock) for as long as
  // this lives, and has rid the folder of stale
  // temporaries (RemoveStaleTemporariesOnce): a new file needs no hold of
  // its own on the folder (see HoldFolder), and no look at the folder's
  // identity for the clean-up.
  bool folder_held = false;
  // The permission bits a new file is made with, before the umask (a
  // replaced file keeps its own).
  mode_t new_file_mode = 0666;
};

// Writes one file so that a failure or an interruption loses nothing that
// can be kept. There are three ways, chosen for the target (output_target.h
// finds it, creating and changing nothing) and chosen again after a step
// that failed, all by NextOutputWay (output_way.h); OutputFile carries
// them out:
//
//   rename    A new file, or the replacement of a regular file, is written as
//             a TemporaryFile in the target's folder and takes the target's
//             name only when complete. A replaced file keeps its permission
//             bits, owner, group, ACL and extended attributes, and is
//             flushed to the disk before the rename. Where any of that
//             cannot be kept, or the folder takes no new file, the file is
//             written in place instead. A new
//             file's name that another process takes meanwhile is replaced
//             as any existing file (kept with keep_existing). With
//             presume_new the name is not looked at first: a name found
//             taken at the end changes nothing (Result::kTaken).
//   in place  An existing regular file that a rename would harm or cannot
//             replace: a second hard link, a mount point, an unwritable or
//             sticky folder, attributes the new file could not take (see
//             InPlaceOutput). A failure after its reservation leaves it
//             partly written.
//   stream    A FIFO, a device, or a stream already open: written front to
//             back as it goes; what was written before a failure has gone.
//
// Every step works relative to the target's folder, opened once, so a name
// as long as the system takes saves fine and a folder renamed meanwhile
// does not move the file. Failures raise Error: "Cannot create file PATH"
// (ErrorKind::kCannotCreate), "Stream write error" (kWriteFailed), "PATH is
// also the output of another input" (kOutputOfAnother), each with the
// system's reason.
class OutputFile {
 public:
  struct StandardOutput {};
  enum class Result {
    kWritten,
    kKept,   // keep_existing found the name taken meanwhile
    kTaken,  // presume_new found the name taken: nothing changed
  };

  // Finds what `path` (relative to the working folder) names; see
  // FindOutputTarget.
  explicit OutputFile(const std::string& path, const OutputOptions& options = {});
  // The same for `name` relative to the open folder `folder` (AT_FDCWD: the
  // working folder), which the caller keeps open; `shown` names it in
  // messages.
  OutputFile(int folder, const std::string& name, const std::string& shown,
             const OutputOptions& options = {});
  // Standard output, written as it stands.
  explicit OutputFile(StandardOutput);
  // Without Commit: a temporary file is removed and the target stays as it
  // was; an in-place write that began stays as far as it got.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Whether writing here would change that file (a regular file, a FIFO or
  // a block device: a terminal, a character device or a socket reads and
  // writes apart).
  bool Overwrites(FileIdentity file) const;
  // The existing file that the name reaches, with its folder and name;
  // none for a new file (and for a stream: Overwrites tells).
  const ExistingOutput* Existing() const { return existing_ ? &*existing_ : nullptr; }
  // Where the file is to get its name: the folder and the name there, as
  // Existing gives them, also for a new file (whose `file` is then empty).
  // None for a stream, and where the folder is unknown.
  std::optional<ExistingOutput> Destination() const;
  // With keep_existing: the name is taken by what is no file to write (a
  // folder, a link that leads nowhere), which Open would refuse.
  bool TakenByNoFile() const { return target_.refusal != 0 && !target_.existing; }

  // The existing regular file that would be replaced or overwritten: its
  // size, and its bytes from `offset` on, its first ones by default (fewer
  // where it is shorter or unreadable). None for a new file and for a stream.
  std::optional<std::uint64_t> ExistingSize() const;
  std::size_t ReadExisting(std::uint8_t* data, std::size_t size, std::uint64_t offset = 0) const;

  // Gets ready to write a file of exactly `length` bytes: creates the
  // temporary file, or reserves the space of an in-place write. Raises
  // "Cannot create file <path>", or "Stream write error" when the disk or
  // the file-size limit has no room for an in-place write.
  void Open(std::uint64_t length);
  // The same for a file whose length is known only once it is written (a
  // log of the run): nothing is sized or reserved up front, and Commit
  // gives it the length of what was written, up to its furthest byte.
  void OpenOfLengthAtEnd();
  // After Open with an upper bound of the length, and once every byte is
  // written: the length the file ends at, no more than that bound, for a
  // format whose length is known only at its end. Commit completes the
  // file at it; the space reserved past it is given back.
  void SetLength(std::uint64_t length);

  // After Open: whether the existing file is being overwritten where it is,
  // so that what is written shows before the file is complete.
  bool InPlace() const { return in_place_ != nullptr; }
  // Whether WriteAt may be used: a regular file, not opened to append.
  bool Seekable() const { return seekable_; }

  // Each raises "Stream write error" unless every byte is written.
  void Write(const std::uint8_t* data, std::size_t size);
  // Two parts one after the other, in one call where the system takes them.
  void Write(const std::uint8_t* first, std::size_t first_size, const std::uint8_t* second,
             std::size_t second_size);
  void WriteZeros(std::uint64_t size);
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);
  void WriteZerosAt(std::uint64_t offset, std::uint64_t size);
  // What was written so far, to the disk (an in-place write flushes its
  // rows before the header that makes them count). An in-place write has
  // its new length from its first flush on (so the writer flushes its mark
  // of an unfinished file first), and again from the next flush after
  // SetLength.
  void Flush();

  // Completes the file at its length and puts it in place of the target:
  // kWritten; or, with keep_existing, finds the name taken meanwhile and
  // keeps that file: kKept, nothing changed. Raises "Stream write error",
  // or "Cannot create file <path>" when the new file cannot take the
  // target's place (which is then unchanged).
  Result Commit();

 private:
  void Look();
  // Each false, or a step, where it could not: why, for NextOutputWay.
  std::optional<OutputStep> OpenTemporary(int& error);
  bool KeepsWhatTheOldFileHad();
  bool OpenInPlace();
  void CompleteLength();
  void SizeUpFront();
  void HoldFolder();
  // `flushed_folder`: the folder's descriptor for its flush once named, or -1.
  Result NameTemporary(int flushed_folder);
  void RefuseAFileThisRunMade(const struct stat& file) const;
  int Fd() const;
  [[noreturn]] void CannotCreate(int reason) const;
  [[noreturn]] void WriteFailed(int reason) const;

  void DescribeExisting();

  std::string shown_;    // as the caller named it, for messages
  int base_ = AT_FDCWD;  // the caller's folder and name, for a look
  std::string path_;
  OutputOptions options_;
  OutputTarget target_;
  OutputWay way_;  // what NextOutputWay said last
  int looks_ = 0;  // at the name so far
  std::optional<ExistingOutput> existing_;
  std::unique_ptr<TemporaryFile> temporary_;
  std::unique_ptr<InPlaceOutput> in_place_;
  UniqueFd folder_hold_;  // a shared lock on the folder while a new file is made
  bool seekable_ = false;
  bool zeros_are_holes_ = false;  // a fresh file, where skipped bytes read as 0
  bool sized_ = false;            // a fresh file given its length up front
  bool size_up_front_ = false;    // one to be so given after its first write
  // The length an in-place write was cut to, once it was.
  std::optional<std::uint64_t> cut_at_;
  std::uint64_t end_ = 0;  // the furthest byte written into a fresh file
  std::uint64_t length_ = 0;
  std::uint64_t position_ = 0;   // of sequential writes
  bool length_at_end_ = false;   // OpenOfLengthAtEnd: length_ is set by Commit
  std::uint64_t zeros_end_ = 0;  // the furthest byte of zeros skipped with WriteZerosAt
};

}  // namespace tolvane
