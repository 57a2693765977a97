#pragma once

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

// Makes fsync fail with EIO, so that a test sees which writes flush.
void FailFlushes();

// Makes fsetxattr fail with EPERM.
void RefuseSettingAttributes();

}  // namespace tolvane::test
