#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace tolvane::test {

// Runs `call` in a child process, after `prepare` (a limit, another user),
// and returns the message of the Error it raised, "no error", or what ended
// the child ("killed by signal N"; a child that hangs is killed after 60 s).
// An exception from `prepare` comes back as "cannot prepare: WHAT".
std::string ErrorInChild(const std::function<void()>& call,
                         const std::function<void()>& prepare = {});

// Runs `write` in a child process whose files may not grow past
// `limit_bytes`, as if the disk were full; returns the message of the Error
// it raised, or "no error".
std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write);

// For ErrorInChild: makes the child an ordinary user with these ids, since
// root may write anywhere. Needs root.
std::function<void()> AsUser(uid_t user, gid_t group, std::vector<gid_t> groups);
constexpr uid_t kNobody = 65534;

// "" where `user` (with `group`, no other groups) may reach `path` as
// access(2) asks with `how` (X_OK: run it, or enter it); else why not, for
// a test to skip with (a build or a temporary folder inside one that only
// its owner can enter). Needs root, unless `user` is this process's own.
std::string WhyUserCannotReach(uid_t user, gid_t group, const std::string& path, int how);

// For ErrorInChild: gives the child a mount namespace of its own, where it
// may mount what it likes; an ordinary user gets it inside a user namespace
// of its own, keeping its ids (where the system allows that).
void OwnMountNamespace();

// For ErrorInChild: gives the child a mount namespace of its own and runs
// `mount_command` there (a file system made by the test, mounted in a
// folder of the test's). Needs root.
std::function<void()> MountedImage(const std::string& mount_command);
constexpr gid_t kNoGroup = 65534;

// Runs `steps` in a child that has an exFAT disk of its own mounted through
// FUSE at `disk` (an image made in the folder `work`); returns the message
// of the Error the steps raise ("no error" when they raise none), or a line
// starting "skip: " where this machine cannot make or mount the disk.
std::string OnAnExfatDisk(const std::string& work, const std::string& disk,
                          const std::function<void()>& steps);

}  // namespace tolvane::test
