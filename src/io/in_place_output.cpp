#include "io/in_place_output.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"
#include "io/file_identity.h"
#include "io/proc_fd_path.h"

namespace tolvane {

std::unique_ptr<InPlaceOutput> InPlaceOutput::Open(const OutputTarget& target,
                                                   const std::string& shown) {
  constexpr int kFlags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  UniqueFd fd;
  if (target.through_link.Valid()) {
    fd.Reset(open(ProcFdPath(target.through_link.Get()).c_str(), kFlags));
  }
  if (!fd.Valid() && target.folder != -1) {
    fd.Reset(openat(target.folder, target.name.c_str(), kFlags | O_NOFOLLOW));
  }
  if (!fd.Valid() && errno == ENOENT) {
    return nullptr;  // removed meanwhile
  }
  // Another process overwriting this file where it is (a second run naming
  // it) would mix its bytes with these into a file that may look whole: one
  // writes at a time, and the other waits for it. Its size is taken once
  // the file is this writer's.
  while (fd.Valid() && flock(fd.Get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  struct stat info {};
  if (!fd.Valid() || fstat(fd.Get(), &info) != 0) {
    throw Error(ErrorKind::kCannotCreate, shown, errno);
  }
  // The very file that was found, not one put in its place meanwhile.
  if (!target.existing || FileIdentity::Of(info) != FileIdentity::Of(*target.existing)) {
    return nullptr;
  }
  return std::unique_ptr<InPlaceOutput>(new InPlaceOutput(shown, std::move(fd), info.st_size));
}

void InPlaceOutput::Reserve(std::uint64_t length) {
  // The file-size limit would stop the write halfway, and a full disk too:
  // both are found before the first old byte is overwritten.
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      length > limit.rlim_cur) {
    throw Error(ErrorKind::kWriteFailed, shown_, EFBIG);
  }
  if (length == 0 ||
      fallocate(fd_.Get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length)) == 0) {
    return;
  }
  if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) {
    throw Error(ErrorKind::kWriteFailed, shown_, errno);
  }
  // A file system without fallocate: the new end is reserved by growing the
  // file, which goes back to its old size if that fails. One that cannot
  // grow a file that way either is written without a reservation.
  if (length > static_cast<std::uint64_t>(old_size_)) {
    const int failed =
        posix_fallocate(fd_.Get(), old_size_, static_cast<off_t>(length) - old_size_);
    if (failed != 0) {
      [[maybe_unused]] const int ignored = ftruncate(fd_.Get(), old_size_);
      if (failed == ENOSPC || failed == EDQUOT || failed == EFBIG) {
        throw Error(ErrorKind::kWriteFailed, shown_, failed);
      }
    }
  }
}

void InPlaceOutput::Cut(std::uint64_t length) {
  if (ftruncate(fd_.Get(), static_cast<off_t>(length)) == 0) {
    return;
  }
  // A file system that refuses to change a size (some FUSE ones) fails only
  // where the size is wrong.
  const int reason = errno;
  struct stat info {};
  if (fstat(fd_.Get(), &info) != 0 || static_cast<std::uint64_t>(info.st_size) != length) {
    throw Error(ErrorKind::kWriteFailed, shown_, reason);
  }
}

}  // namespace tolvane
