#include "io/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/error.h"
#include "io/file_attributes.h"
#include "io/output_way.h"
#include "io/proc_fd_path.h"
#include "io/read_head.h"
#include "io/run_files.h"
#include "io/same_file.h"
#include "io/stale_temporaries.h"
#include "io/test_hooks.h"
#include "io/write_loop.h"

namespace tolvane {
namespace {

// The answers of a file system that cannot change a file's size that way.
bool CannotChangeSize(int error) {
  return error == EPERM || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

// A flush that a stream without a disk behind it (a pipe, a terminal) has
// no use for is no failure.
bool Flushed(int fd) {
  return fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
}

// Whether closing a file on the disk `device` (the file `fd` lies on) may
// report a write that failed: a disk that writes through a network or a
// program (NFS, SMB/CIFS, FUSE, 9p, Ceph), as told by fstatfs, asked once
// for each disk.
bool CloseMayReportWriteErrors(int fd, dev_t device) {
  static std::mutex mutex;
  static std::vector<std::pair<dev_t, bool>> known;
  const std::lock_guard lock(mutex);
  for (const auto& [disk, may] : known) {
    if (disk == device) {
      return may;
    }
  }
  constexpr std::array<unsigned long, 7> kRemote = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x01021997,  // 9p
      0x00C36400,  // Ceph
  };
  struct statfs disk {};
  if (fstatfs(fd, &disk) != 0) {
    return true;  // not known: flushed, which costs time and loses nothing
  }
  const auto type = static_cast<unsigned long>(disk.f_type) & 0xFFFFFFFFul;
  const bool may = std::find(kRemote.begin(), kRemote.end(), type) != kRemote.end();
  try {
    known.emplace_back(device, may);
  } catch (const std::bad_alloc&) {
  }
  return may;
}

// A name of one file in its folder, which a new file can take as it is.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

OutputFile::OutputFile(const std::string& path, const OutputOptions& options)
    : OutputFile(AT_FDCWD, path, path, options) {}

OutputFile::OutputFile(int folder, const std::string& name, const std::string& shown,
                       const OutputOptions& options)
    : shown_(shown), base_(folder), path_(name), options_(options) {
  if (options_.presume_new && folder != AT_FDCWD && IsPlainName(name)) {
    target_.folder = folder;  // the caller keeps it open meanwhile
    target_.name = name;
    target_.way = OutputTarget::Way::kRename;
    // Made now, so that a folder that takes no new file is known before
    // the caller judges the output: an existing file there may still be
    // written in place, which only a look finds.
    HoldFolder();
    if (!options_.folder_held) {
      RemoveStaleTemporariesOnce(folder);  // else the caller's holder did
    }
    temporary_ = TemporaryFile::Create(folder, options_.new_file_mode);
    if (!temporary_) {
      way_ = NextOutputWay(target_, OutputStep::kNoNewFile, errno, looks_,
                           options_.policy.keep_existing);  // a look, the name not looked at yet
      folder_hold_.Reset();
      target_ = {};
    }
  }
  if (temporary_) {
    seekable_ = true;
  } else {
    options_.presume_new = false;
    Look();
  }
}

// Finds what the caller's name reaches, and has it judged. With
// keep_existing, what is found is judged before it is refused: a file kept
// needs no right to write it.
void OutputFile::Look() {
  target_ = FindOutputTarget(base_, path_, shown_, options_.policy.keep_existing);
  ++looks_;
  way_ = NextOutputWay(target_, OutputStep::kFound, 0, looks_, options_.policy.keep_existing);
  seekable_ = target_.way == OutputTarget::Way::kStream ? target_.seekable : true;
  if (target_.way != OutputTarget::Way::kStream && target_.folder != -1 &&
      !(options_.folder_held && target_.folder == base_)) {
    // Also where the file found is then kept: a run that writes nothing
    // into the folder still rids it of what killed runs left.
    RemoveStaleTemporariesOnce(target_.folder);
  }
  existing_.reset();
  if (target_.existing) {
    DescribeExisting();
    if (options_.check_existing) {
      options_.check_existing(*existing_);
    }
    RefuseAFileThisRunMade(*target_.existing);
  } else if (target_.way == OutputTarget::Way::kStream && options_.check_existing) {
    ExistingOutput found;
    found.file.st_dev = target_.stream_device;
    found.file.st_ino = target_.stream_inode;
    found.file.st_mode = target_.stream_mode;
    found.file.st_nlink = 1;
    found.name = target_.name;
    options_.check_existing(found);
  }
  switch (way_.next) {
    case OutputWay::Next::kRenameAsNew:
      // What is at the name now came after the judgement, and is kept.
      target_.existing.reset();
      existing_.reset();
      target_.through_link.Reset();
      target_.refusal = 0;
      target_.way = OutputTarget::Way::kRename;
      break;
    case OutputWay::Next::kRename:
      target_.way = OutputTarget::Way::kRename;
      break;
    case OutputWay::Next::kInPlace:
      target_.way = OutputTarget::Way::kInPlace;
      break;
    default:
      break;
  }
}

// The existing file with the folder that names it, for the callers that
// must tell whether it is a file they know under another spelling.
void OutputFile::DescribeExisting() {
  ExistingOutput& existing = existing_.emplace();
  existing.file = *target_.existing;
  existing.name = target_.name;
  const int folder = target_.folder != -1 ? target_.folder : target_.through_link.Get();
  struct stat info {};
  if (target_.folder != -1 && fstatat(target_.folder, "", &info, AT_EMPTY_PATH) == 0) {
    existing.folder = FileIdentity::Of(info);
  }
  existing.identity_unreliable = folder != -1 && OneFileMayHaveTwoInodes(folder);
}

std::optional<ExistingOutput> OutputFile::Destination() const {
  if (existing_) {
    return existing_;
  }
  struct stat info {};
  if (target_.way == OutputTarget::Way::kStream || target_.folder == -1 ||
      fstatat(target_.folder, "", &info, AT_EMPTY_PATH) != 0) {
    return std::nullopt;
  }
  ExistingOutput destination;
  destination.folder = FileIdentity::Of(info);
  destination.name = target_.name;
  destination.identity_unreliable = OneFileMayHaveTwoInodes(target_.folder);
  return destination;
}

// Its write failures name it as the strict messages do.
OutputFile::OutputFile(StandardOutput)
    : shown_("standard output"),
      target_(StreamTarget(STDOUT_FILENO, "-")),
      way_(NextOutputWay(target_, OutputStep::kFound, 0, 1, false)),
      seekable_(target_.seekable) {}

OutputFile::~OutputFile() = default;

void OutputFile::RefuseAFileThisRunMade(const struct stat& file) const {
  if (options_.run_files != nullptr && options_.run_files->Made(target_.name, file)) {
    throw Error(ErrorKind::kOutputOfAnother, shown_, 0);
  }
}

bool OutputFile::Overwrites(FileIdentity file) const {
  if (target_.way == OutputTarget::Way::kStream) {
    return file == FileIdentity{target_.stream_device, target_.stream_inode} &&
           !S_ISCHR(target_.stream_mode) && !S_ISSOCK(target_.stream_mode);
  }
  return target_.existing && file == FileIdentity::Of(*target_.existing);
}

std::optional<std::uint64_t> OutputFile::ExistingSize() const {
  if (target_.way == OutputTarget::Way::kStream || !target_.existing) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(target_.existing->st_size);
}

std::size_t OutputFile::ReadExisting(std::uint8_t* data, std::size_t size,
                                     std::uint64_t offset) const {
  if (!ExistingSize()) {
    return 0;
  }
  constexpr int kFlags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(target_.through_link.Valid()
                    ? open(ProcFdPath(target_.through_link.Get()).c_str(), kFlags)
                    : openat(target_.folder, target_.name.c_str(), kFlags | O_NOFOLLOW));
  struct stat info {};
  if (!file.Valid() || fstat(file.Get(), &info) != 0 ||
      FileIdentity::Of(info) != FileIdentity::Of(*target_.existing)) {
    return 0;
  }
  return ReadBytesAt(file.Get(), offset, data, size);
}

void OutputFile::Open(std::uint64_t length) {
  if (target_.refusal != 0) {
    CannotCreate(target_.refusal);  // found for a judge, but not to be written
  }
  length_ = length;
  // Each step that fails says why, and NextOutputWay the way to take then:
  // another process may replace or remove the file found before it is
  // opened here to be written in place, a folder may take no new file, a
  // replacement may not keep what the old file had.
  for (;;) {
    OutputStep failed = OutputStep::kFound;
    int error = 0;
    switch (way_.next) {
      case OutputWay::Next::kStream:
        return;
      case OutputWay::Next::kFail:
        CannotCreate(way_.error);
      case OutputWay::Next::kLook:
        Look();
        continue;
      case OutputWay::Next::kRename:
      case OutputWay::Next::kRenameAsNew:
        if (const auto step = OpenTemporary(error); !step) {
          return;
        } else {
          failed = *step;
        }
        break;
      case OutputWay::Next::kInPlace:
        if (OpenInPlace()) {
          return;
        }
        failed = OutputStep::kFileGone;
        break;
    }
    way_ = NextOutputWay(target_, failed, error, looks_, options_.policy.keep_existing);
  }
}

void OutputFile::OpenOfLengthAtEnd() {
  length_at_end_ = true;
  Open(0);  // a length of 0 is neither sized up front nor reserved
}

void OutputFile::SetLength(std::uint64_t length) {
  if (length > length_) {
    WriteFailed(EFBIG);  // more than was reserved
  }
  if (temporary_ && sized_ && length < length_ &&
      ftruncate(temporary_->Fd(), static_cast<off_t>(length)) != 0) {
    WriteFailed(errno);
  }
  length_ = length;
}

// A shared lock on the folder while a new file is made in it: a run that
// removes the folders it made and left empty (folder_cleanup.h) leaves this
// one alone, where the unnamed file would not make it look used.
void OutputFile::HoldFolder() {
  if (options_.folder_held && target_.folder == base_) {
    return;  // the caller holds it (not another folder a link led to)
  }
  folder_hold_.Reset(openat(target_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  while (folder_hold_.Valid() && flock(folder_hold_.Get(), LOCK_SH) != 0 && errno == EINTR) {
  }
}

std::optional<OutputStep> OutputFile::OpenTemporary(int& error) {
  if (!temporary_) {  // else made already for a name presumed new
    if (!target_.existing) {
      HoldFolder();  // a folder with the old file in it does not look empty
    }
    temporary_ = TemporaryFile::Create(target_.folder, options_.new_file_mode);
    if (!temporary_) {
      error = errno;
      folder_hold_.Reset();
      return OutputStep::kNoNewFile;
    }
    if (target_.existing && !KeepsWhatTheOldFileHad()) {
      temporary_.reset();
      return OutputStep::kOldFileNotKept;
    }
  }
  // A large file is sized in full once its first bytes are in (see
  // SizeUpFront); a small one reaches its length as it is written.
  zeros_are_holes_ = true;
  constexpr std::uint64_t kSizeUpFront = std::uint64_t{1} << 20;
  size_up_front_ = length_ >= kSizeUpFront;
  return std::nullopt;
}

// Where the fresh file ends before its last bytes, which read as 0: the
// length given now, or those bytes written.
void OutputFile::CompleteLength() {
  if (sized_ || end_ >= length_) {
    return;
  }
  if (ftruncate(temporary_->Fd(), static_cast<off_t>(length_)) == 0) {
    return;
  }
  if (!CannotChangeSize(errno)) {
    WriteFailed(errno);
  }
  WriteZerosFully(temporary_->Fd(), length_ - end_, static_cast<off_t>(end_), shown_);
}

// The replacement takes over the old file's owner, group, permission bits,
// ACL and extended attributes; false when any of them cannot be kept.
bool OutputFile::KeepsWhatTheOldFileHad() {
  const struct stat& old = *target_.existing;
  const int fd = temporary_->Fd();
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    return false;
  }
  if ((info.st_uid != old.st_uid || info.st_gid != old.st_gid) &&
      fchown(fd, old.st_uid, old.st_gid) != 0) {
    return false;
  }
  // After fchown, which may clear the set-id bits; the ACL after the bits,
  // whose group part it sets.
  if (fchmod(fd, old.st_mode & 07777) != 0) {
    return false;
  }
  // The name in the folder found for the rename is the file itself.
  const std::string from =
      target_.folder == AT_FDCWD
          ? target_.name
          : std::string(ProcFdPath(target_.folder).c_str()) + "/" + target_.name;
  return CopyExtendedAttributes(from, fd);
}

// The existing file, overwritten where it is: its new length reserved
// first. False where another file, or none, is at the name now.
bool OutputFile::OpenInPlace() {
  folder_hold_.Reset();
  in_place_ = InPlaceOutput::Open(target_, shown_);
  if (!in_place_) {
    return false;
  }
  zeros_are_holes_ = false;
  in_place_->Reserve(length_);
  return true;
}

int OutputFile::Fd() const {
  if (temporary_) {
    return temporary_->Fd();
  }
  if (in_place_) {
    return in_place_->Fd();
  }
  return target_.stream.Get();
}

// A large fresh file is sized in full after its first write, so that the
// writes after it need not grow it each time. Not before: a named
// temporary that a kill left sized but unwritten would hold nothing but
// zeros, which no later run could tell for one of ours. A file system that
// cannot grow a file so (some FUSE ones) gets it written; so does one past
// the file-size limit or the disk's largest file, since the length may be
// an upper bound (SetLength) that the file never reaches, and one that
// does fails at the write that passes the limit.
void OutputFile::SizeUpFront() {
  if (!size_up_front_ || !temporary_) {
    return;
  }
  size_up_front_ = false;
  if (ftruncate(temporary_->Fd(), static_cast<off_t>(std::max(length_, end_))) == 0) {
    sized_ = true;
  } else if (!CannotChangeSize(errno) && errno != EFBIG) {
    WriteFailed(errno);
  }
}

void OutputFile::Write(const std::uint8_t* data, std::size_t size) {
  WriteFully(Fd(), data, size, std::nullopt, shown_);
  position_ += size;
  end_ = std::max(end_, position_);
  SizeUpFront();
}

void OutputFile::Write(const std::uint8_t* first, std::size_t first_size,
                       const std::uint8_t* second, std::size_t second_size) {
  WriteBothFully(Fd(), first, first_size, second, second_size, shown_);
  position_ += first_size + second_size;
  end_ = std::max(end_, position_);
  SizeUpFront();
}

void OutputFile::WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
  WriteFully(Fd(), data, size, target_.stream_start + static_cast<off_t>(offset), shown_);
  end_ = std::max(end_, offset + size);
  SizeUpFront();
}

void OutputFile::WriteZeros(std::uint64_t size) {
  if (zeros_are_holes_) {
    if (lseek(Fd(), static_cast<off_t>(size), SEEK_CUR) < 0) {
      WriteFailed(errno);
    }
  } else {
    WriteZerosFully(Fd(), size, std::nullopt, shown_);
  }
  position_ += size;
}

void OutputFile::WriteZerosAt(std::uint64_t offset, std::uint64_t size) {
  zeros_end_ = std::max(zeros_end_, offset + size);
  if (!zeros_are_holes_) {
    WriteZerosFully(Fd(), size, target_.stream_start + static_cast<off_t>(offset), shown_);
  }
}

void OutputFile::Flush() {
  if (!Flushed(Fd())) {
    WriteFailed(errno);
  }
  // An overwrite in place takes its new length as soon as what went first
  // (the writer's mark) is on the disk: a header that makes the file count,
  // written later, then never stands before old bytes past the new end.
  if (in_place_ && cut_at_ != length_) {  // also once its length was set since
    in_place_->Cut(length_);
    cut_at_ = length_;
  }
}

OutputFile::Result OutputFile::Commit() {
  if (length_at_end_) {
    length_ = std::max({end_, position_, zeros_end_});
  }
  if (target_.way == OutputTarget::Way::kStream) {
    const int fd = target_.stream.Get();
    // The stream goes on after the file, for whoever writes to it next.
    if (seekable_ && lseek(fd, target_.stream_start + static_cast<off_t>(length_), SEEK_SET) < 0) {
      WriteFailed(errno);
    }
    if ((options_.policy.sync && !Flushed(fd)) || !target_.stream.Close()) {
      WriteFailed(errno);
    }
    return Result::kWritten;
  }
  if (in_place_) {
    if (cut_at_ != length_) {  // not cut yet, or its length set since
      in_place_->Cut(length_);
    }
    // Always flushed: a crash must not leave an old file half new.
    if (fsync(in_place_->Fd()) != 0 || !in_place_->Close()) {
      WriteFailed(errno);
    }
    return Result::kWritten;
  }
  CompleteLength();
  // Overwriting or replacing a file people already have is worth a flush
  // to the disk first, so that a crash cannot leave an empty file where the
  // old one was.
  if ((target_.existing || options_.policy.sync) && fsync(temporary_->Fd()) != 0) {
    WriteFailed(errno);
  }
  // The folder's descriptor for its flush is had before the name, so that
  // nothing after the name needs a descriptor: a limit on open files met
  // here changes nothing, and the caller may free some and try again.
  UniqueFd folder;
  if (options_.policy.sync) {
    folder.Reset(openat(target_.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.Valid()) {
      CannotCreate(errno);
    }
  }
  const Result result = NameTemporary(folder.Get());
  folder_hold_.Reset();
  return result;
}

OutputFile::Result OutputFile::NameTemporary(int flushed_folder) {
  if (temporary_->HasName()) {
    // Its time is now, so that a run that starts meanwhile does not take
    // it, once closed and unlocked, for a stale one.
    futimens(temporary_->Fd(), nullptr);
  }
  std::optional<FileIdentity> made;  // known to the run's files
  struct stat made_info {};
  if (fstat(temporary_->Fd(), &made_info) != 0) {
    WriteFailed(errno);
  }
  bool traced = false;  // also known by its name (run_files.h)
  if (options_.run_files != nullptr) {
    made = FileIdentity::Of(made_info);
    traced = options_.run_files->TracesNames(temporary_->Fd(), *made);
  }
  // Some file systems report a failed write only when the file is closed.
  // Closed first where the file has a name already, and where it is to
  // replace another (which a failure must leave as it was); a new file
  // that is linked where the name is free is closed once named, and on a
  // disk whose close may report a failed write, flushed before it is.
  if ((temporary_->HasName() || target_.existing) && !temporary_->Close()) {
    WriteFailed(errno);
  }
  if (!temporary_->HasName() && !target_.existing && !options_.policy.sync &&
      CloseMayReportWriteErrors(temporary_->Fd(), made_info.st_dev) &&
      fdatasync(temporary_->Fd()) != 0) {
    WriteFailed(errno);
  }
  PauseAt("before-name");
  std::unique_lock<std::mutex> naming;
  if (traced) {
    // Where a file is known by its name too, it is known so only once
    // named: the look of another job must wait for that.
    naming = options_.run_files->HoldNaming();
  }
  if (made) {
    options_.run_files->AddStamped(made_info);
  }
  const auto forget = [&] {
    if (made) {
      options_.run_files->Remove(*made);
    }
  };
  // Another job's file, or one the run does not know: the latter is
  // replaced, under the hold, so that no other job puts a file over the
  // name between the look and the rename.
  bool replaced = false;  // named over another file
  const auto replace_unless_ours = [&] {
    if (options_.run_files != nullptr && !naming.owns_lock()) {
      naming = options_.run_files->HoldNaming();
    }
    struct stat there {};
    if (options_.run_files != nullptr &&
        fstatat(target_.folder, target_.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      try {
        RefuseAFileThisRunMade(there);
      } catch (...) {
        forget();
        throw;
      }
    }
    if (!temporary_->Close()) {
      const int reason = errno;
      forget();
      WriteFailed(reason);
    }
    replaced = true;
    return temporary_->Name(target_.name, true);
  };
  bool named = false;
  if (target_.existing) {
    named = replace_unless_ours();
  } else {
    named = temporary_->Name(target_.name, false);
    if (!named && errno == EEXIST) {
      if (options_.presume_new) {
        forget();
        return Result::kTaken;  // the caller looks at what is there
      }
      // Another process made the file meanwhile: kept with keep_existing,
      // else replaced as any existing one, unless this run made it.
      if (options_.policy.keep_existing) {
        forget();
        return Result::kKept;
      }
      named = replace_unless_ours();
    }
  }
  if (!named) {
    const int reason = errno;
    forget();
    CannotCreate(reason);
  }
  if (traced) {
    options_.run_files->AddNamed(target_.name, made_info);
  }
  naming = {};
  // A file reported as failed does not keep its name: a new one goes
  // again, while its name still reaches it. (One that replaced another
  // was closed before, and stays: the old file has gone.)
  const auto failed_after_the_name = [&](int reason) {
    struct stat there {};
    if (!replaced &&
        fstatat(target_.folder, target_.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        FileIdentity::Of(there) == FileIdentity::Of(made_info)) {
      unlinkat(target_.folder, target_.name.c_str(), 0);
    }
    forget();
    WriteFailed(reason);
  };
  if (!temporary_->Close()) {
    failed_after_the_name(errno);
  }
  if (flushed_folder >= 0 && fsync(flushed_folder) != 0) {
    failed_after_the_name(errno);
  }
  return Result::kWritten;
}

void OutputFile::CannotCreate(int reason) const {
  throw Error(ErrorKind::kCannotCreate, shown_, reason);
}

void OutputFile::WriteFailed(int reason) const {
  throw Error(ErrorKind::kWriteFailed, shown_, reason);
}

}  // namespace tolvane
