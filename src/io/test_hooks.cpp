/*
 * Holds the process-wide state behind the test hooks. PauseAt first lets the environment install a
 * FIFO-waiting hook, once, then runs the current hook with the moment's name. The system root is
 * also taken from the environment once, before its first use or change. Mutexes guard the hook and
 * the root; atomic flags spare PauseAt and ListedType a lock.
 */
#include "io/test_hooks.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace tolvane {
namespace {

using Hook = std::function<void(std::string_view)>;

std::mutex hook_mutex;
std::shared_ptr<const Hook> hook;
std::atomic<bool> hook_set{false};
std::atomic<bool> types_unreported{false};
std::once_flag environment_read;

void WaitOnFifo(const std::string& fifo) {
  int fd = -1;
  do {
    fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return;
  }
  char byte = 0;
  for (;;) {
    const ssize_t got = read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    // 0 means the last writer has closed the FIFO, which ends the pause; bytes sent before that
    // are dropped.
    if (got <= 0) {
      break;
    }
  }
  close(fd);
}

void ReadEnvironment() {
  const char* value = std::getenv("TOLVANE_TEST_PAUSE");
  if (value == nullptr) {
    return;
  }
  const std::string setting = value;
  // Split at the first colon, so the FIFO's path may hold more: "before-name:/tmp/a:b" gives
  // "/tmp/a:b".
  const auto colon = setting.find(':');
  if (colon == std::string::npos) {
    return;
  }
  const std::string moment = setting.substr(0, colon);
  const std::string fifo = setting.substr(colon + 1);
  SetPauseHook([moment, fifo](std::string_view now) {
    if (now == moment) {
      WaitOnFifo(fifo);
    }
  });
}

std::mutex root_mutex;
std::string system_root;
std::once_flag root_read;

void ReadRootFromEnvironment() {
  if (const char* value = std::getenv("TOLVANE_TEST_SYSTEM_ROOT")) {
    const std::lock_guard lock(root_mutex);
    system_root = value;
  }
}

}  // namespace

void SetSystemRootForTests(const std::string& folder) {
  // Using up the one read here keeps a later SystemPath from overwriting `folder` with the
  // environment's value.
  std::call_once(root_read, ReadRootFromEnvironment);
  const std::lock_guard lock(root_mutex);
  system_root = folder;
}

std::string SystemPath(std::string_view path) {
  std::call_once(root_read, ReadRootFromEnvironment);
  const std::lock_guard lock(root_mutex);
  return system_root + std::string(path);
}

void SetPauseHook(std::function<void(std::string_view moment)> new_hook) {
  const std::lock_guard lock(hook_mutex);
  hook = new_hook ? std::make_shared<const Hook>(std::move(new_hook)) : nullptr;
  hook_set.store(hook != nullptr);
}

void PauseAt(std::string_view moment) {
  std::call_once(environment_read, ReadEnvironment);
  if (!hook_set.load(std::memory_order_relaxed)) {
    return;
  }
  std::shared_ptr<const Hook> current;
  {
    // Only the pointer is copied under the lock. The hook may block for long, and the copy keeps
    // it alive if SetPauseHook replaces it meanwhile.
    const std::lock_guard lock(hook_mutex);
    current = hook;
  }
  if (current) {
    (*current)(moment);
  }
}

void SetListedTypesUnreported(bool unreported) {
  types_unreported.store(unreported);
}

unsigned char ListedType(unsigned char type) {
  return types_unreported.load(std::memory_order_relaxed) ? static_cast<unsigned char>(DT_UNKNOWN)
                                                          : type;
}

}  // namespace tolvane
