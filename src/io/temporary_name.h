#pragma once

#include <signal.h>

#include <cstddef>
#include <string_view>

namespace tolvane {

// A temporary file's name, kept where a signal handler can find it and
// remove the file if the process is told to end while the name exists.
// Any number of threads may hold names at once; the table they share grows
// as needed and needs no locks, so the handler may walk it at any moment.
//
// While the name is held but not armed, the file behind it is in the making
// (being created, renamed or removed): this thread holds back the signals
// that end the process, and a handler on another thread waits until the
// step is done. While armed, the file exists and a handler removes it.
class TemporaryName {
 public:
  // Room for the name; temporary names are short whatever the target's.
  static constexpr std::size_t kMaxLength = 31;

  // Holds `name` in the folder `folder` (a descriptor that must stay open
  // while the name is held), not armed. Raises "Out of system resources"
  // when there is no memory for more names.
  TemporaryName(int folder, std::string_view name);
  // Gives the name up, whatever the file behind it has become.
  ~TemporaryName();
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  const char* Name() const;

  // The file now exists under the name: a handler removes it from here on.
  void Arm();
  // Takes the name back from the handlers before the file is renamed or
  // removed. When a handler is removing it already, the process is ending:
  // this waits for the end.
  void Disarm();

 private:
  void HoldSignals();
  void ReleaseSignals();

  struct TemporaryNameSlot* slot_;
  bool armed_ = false;
  bool signals_held_ = false;
  sigset_t saved_mask_{};
};

// Removes every armed temporary file, waiting for those in the making; for a
// signal handler that then ends the process (safe to call there). From the
// first call on, a thread that takes a name waits for that end instead.
void RemoveTemporaryFiles() noexcept;

// The signals on which temporary files are removed before the process ends,
// as a list and as a set.
inline constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};
sigset_t EndingSignals();

}  // namespace tolvane
