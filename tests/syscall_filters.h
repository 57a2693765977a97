#pragma once

#include <cstdint>

namespace tolvane::test {

// Each of these is for a child process (see ErrorInChild): it makes one
// system call fail from then on, for the process and all it starts, and
// raises std::runtime_error where the system cannot filter calls.

// Makes every file system look as if it had no unnamed temporary files
// (O_TMPFILE), so that the named ones are used.
void RefuseUnnamedTemporaries();

// Makes ftruncate fail with EPERM, as on FUSE disks that refuse to change a
// file's size.
void RefuseChangingFileSizes();

// Makes ftruncate fail with EIO, or end the process with SIGSYS (as a
// kill at that moment would).
void FailChangingFileSizes();
void KillAtChangingAFileSize();
// The same only where the size asked is `length` (under 4 GiB).
void KillAtChangingAFileSizeTo(std::uint64_t length);

// Makes close of each descriptor from `lowest` on fail with EIO, as on a
// disk that reports a failed write only when the file is closed (the
// descriptor then stays open); lower ones (the program loader's, the
// standard streams, a first file opened) close as ever.
void FailClosesFrom(int lowest);

// Makes fdatasync fail with EIO.
void FailDataFlushes();

// Makes openat with the flags O_RDONLY | O_DIRECTORY | O_CLOEXEC and no
// other (a folder opened to be read, locked or flushed) fail with EMFILE, as
// where the limit on open files is reached.
void FailOpeningFoldersToRead();

// Makes fsync fail with EIO, so that a test sees which writes flush.
void FailFlushes();

// Makes fsetxattr fail with EPERM.
void RefuseSettingAttributes();

// Makes fstatat relative to an open folder that follows links (flags 0)
// fail with EIO, as a disk that cannot read a file's inode; looks through
// the working folder and of open descriptors still work.
void FailLookupsInFolders();

// Makes getdents64 fail with EIO, as a folder that cannot be read.
void FailFolderReads();

// Makes the start of every new thread fail with EAGAIN (clone3, and clone
// with CLONE_THREAD), as where the limit on a user's processes is reached.
void RefuseStartingThreads();

// Makes pidfd_getfd, or unshare, fail with EPERM, as a container's filter
// may: threads then keep the process's one descriptor table.
void RefuseImportingDescriptors();
void RefuseUnsharing();

}  // namespace tolvane::test
