/*
 * Runs test steps in a forked child, so that limits, changed user ids and mounts end with the
 * child and never touch the test process. The core forks, runs a preparing step and then the call,
 * and sends back one message through a pipe; the file size limit and the exFAT disk are built on
 * it. Other functions make or are themselves such preparing steps, and throw when they cannot set
 * things up. The check of a user's reach forks by itself and answers through its exit status
 * alone.
 */
#include "child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <stdexcept>

#include <filesystem>
#include <string>

#include "base/error.h"

namespace tolvane::test {

std::string ErrorInChild(const std::function<void()>& call, const std::function<void()>& prepare) {
  int channel[2];
  if (pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    close(channel[0]);
    alarm(60);
    std::string message = "no error";
    try {
      if (prepare) {
        prepare();
      }
      try {
        call();
      } catch (const Error& error) {
        message = error.what();
      }
    } catch (const std::exception& failure) {
      message = std::string("cannot prepare: ") + failure.what();
    }
    const bool sent =
        ::write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    // _exit skips the exit handlers and the flushing of stdio buffers copied from the parent,
    // which would otherwise run or print twice.
    _exit(sent ? 0 : 1);
  }
  // While the parent kept its own write end open, read would never report the end and the loop
  // below would hang.
  close(channel[1]);
  std::string message;
  char buffer[256];
  // Read to the end before waiting: a message larger than the pipe holds would block the child's
  // write while the parent waited for it.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return message;
}

std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write) {
  return ErrorInChild(write, [limit_bytes] {
    std::signal(SIGXFSZ, SIG_IGN);  // a short write instead of a killed process
    const rlimit limit{limit_bytes, limit_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
}

std::string WhyUserCannotReach(uid_t user, gid_t group, const std::string& path, int how) {
  const pid_t child = fork();
  if (child == 0) {
    // Ids are changed only where they differ, since changing them needs privilege. Groups go
    // before the user, whose change gives that privilege up, and the real ids are set too because
    // access asks by them.
    const bool become = user != geteuid() || group != getegid();
    const bool reaches =
        (!become || (setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 &&
                     setresuid(user, user, user) == 0)) &&
        access(path.c_str(), how) == 0;
    _exit(reaches ? 0 : 1);
  }
  int status = 0;
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (child > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    return "";
  }
  return "user " + std::to_string(user) + " cannot reach " + path +
         " (a folder above it is closed to that user)";
}

std::function<void()> AsUser(uid_t user, gid_t group, std::vector<gid_t> groups) {
  return [=] {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(user, user, user) != 0) {
      throw std::runtime_error("cannot become user " + std::to_string(user));
    }
  };
}

namespace {

// The text goes in one write call, as the kernel demands for the id maps.
bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  const bool written =
      fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (fd >= 0) {
    close(fd);
  }
  return written;
}

}  // namespace

void OwnMountNamespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    // Read before unshare: inside a new user namespace the ids show as the overflow id until they
    // are mapped.
    const std::string user = std::to_string(geteuid());
    const std::string group = std::to_string(getegid());
    // An ordinary user must deny setgroups before writing gid_map. User 1000 writes "1000 1000 1",
    // which maps that one id to itself.
    if (errno != EPERM || unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
        !WriteWhole("/proc/self/setgroups", "deny") ||
        !WriteWhole("/proc/self/uid_map", user + " " + user + " 1") ||
        !WriteWhole("/proc/self/gid_map", group + " " + group + " 1")) {
      throw std::runtime_error("no mount namespace");
    }
  }
  // With shared propagation, mounts made here would also appear outside the child's namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    throw std::runtime_error("no mount namespace");
  }
}

std::function<void()> MountedImage(const std::string& mount_command) {
  return [mount_command] {
    OwnMountNamespace();
    if (std::system((mount_command + " >/dev/null 2>&1").c_str()) != 0) {
      throw std::runtime_error("cannot mount: " + mount_command);
    }
  };
}

std::string OnAnExfatDisk(const std::string& work, const std::string& disk,
                          const std::function<void()>& steps) {
  if (geteuid() != 0) {
    return "skip: needs root to mount a disk image";
  }
  const std::string image = work + "/exfat.img";
  std::filesystem::create_directories(disk);
  if (std::system(
          ("truncate -s 64M " + image + " && mkfs.exfat " + image + " >/dev/null 2>&1").c_str()) !=
      0) {
    return "skip: cannot make an exFAT image (exfatprogs missing?)";
  }
  const std::string loop_file = work + "/loop-device";
  const std::string result = ErrorInChild(
      [&] {
        std::string outcome = "no error";
        try {
          steps();
        } catch (const Error& error) {
          outcome = error.what();
        } catch (const std::exception& failure) {
          outcome = std::string("failed: ") + failure.what();
        }
        // Steps' exceptions are caught above so that this cleanup runs in the namespace that sees
        // the mount; throwing Error then carries the outcome, even "no error", through
        // ErrorInChild.
        std::system(("umount " + disk + "; losetup -d $(cat " + loop_file + ")").c_str());
        throw Error(outcome);
      },
      MountedImage("losetup -f --show " + image + " > " + loop_file +
                   " && mount.exfat-fuse $(cat " + loop_file + ") " + disk));
  if (result.starts_with("cannot prepare")) {
    // The loop device outlives the child's namespace, so one attached before a failed mount is
    // detached here.
    std::system(("losetup -d $(cat " + loop_file + ") 2>/dev/null").c_str());
    return "skip: needs exFAT through FUSE on a loop device: " + result;
  }
  return result;
}

}  // namespace tolvane::test
