#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>

namespace tolvane {

// What ras2bmp writes to standard error, from any number of jobs at once:
// each failure and each warning as one whole line, and, when a person is
// watching, a progress line that redraws itself in place and a summary at
// the end (also when an ending signal stops the run, see WatchEndingSignals).
class Console {
 public:
  enum class Result { kConverted, kSkipped, kFailed };

  // `progress`: whether to show the progress line and the summary;
  // `columns`: the terminal's width, so that the line never wraps;
  // `summary`: the summary also without the progress line (--stats).
  Console(std::ostream& err, bool progress, std::function<int()> columns, bool summary = false);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // "ras2bmp: PATH: MESSAGE", control characters made visible; counts one
  // failed file. Never fails, also when no memory can be had.
  void Failure(std::string_view path, std::string_view message) noexcept;
  // "ras2bmp: PATH: TEXT" for a file converted all the same, or an existing
  // output kept (-n) that is worth a word; counted.
  void Warning(std::string_view path, std::string_view text) noexcept;

  // The conversions begin; the progress line counts against these totals.
  void Start(std::size_t files, std::uint64_t bytes);
  // One job has ended (a failed one has reported its Failure already).
  void Done(std::uint64_t bytes, Result result) noexcept;
  // The summary line; the progress line stops.
  void Finish() noexcept;

  std::size_t Converted() const { return converted_.load(); }
  std::size_t Skipped() const { return skipped_.load(); }
  std::size_t Failed() const { return failed_.load(); }
  std::size_t Warnings() const { return warnings_.load(); }

  // While the progress line shows, or a summary is wanted, an ending
  // signal ends the line and writes the summary of what was done and a hint
  // to finish the rest with -n, before the process ends (see
  // signal_cleanup.h). Until the console goes.
  void WatchEndingSignals();

 private:
  static void NoteOnEnding(int signal_number) noexcept;
  void Line(std::string_view path, std::string_view text) noexcept;
  void Tick();
  void DrawLocked(const std::string& line);
  void Redraw() noexcept;
  void ClearLocked();
  std::string CurrentLine() const;
  double Seconds() const;

  std::ostream& err_;
  const bool progress_;
  const bool summary_;  // the summary is written at the end, with or without progress_
  const std::function<int()> columns_;

  std::mutex mutex_;                   // guards err_, stopping_
  std::atomic<std::size_t> drawn_{0};  // characters of the progress line on the screen
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread ticker_;

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t files_total_ = 0;
  std::uint64_t bytes_total_ = 0;
  std::atomic<std::size_t> files_done_{0};
  std::atomic<std::uint64_t> bytes_done_{0};
  std::atomic<std::size_t> converted_{0};
  std::atomic<std::size_t> skipped_{0};
  std::atomic<std::size_t> failed_{0};
  std::atomic<std::size_t> warnings_{0};
};

}  // namespace tolvane
