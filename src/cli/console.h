#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

namespace tolvane {

// What ras2bmp writes to standard error, from any number of jobs at once:
// each failure as one whole line, and, when a person is watching, a
// progress line that redraws itself in place and a summary at the end.
class Console {
 public:
  // `progress`: whether to show the progress line and the summary;
  // `columns`: the terminal's width, so that the line never wraps.
  Console(std::ostream& err, bool progress, std::function<int()> columns);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // "ras2bmp: PATH: MESSAGE", control characters made visible.
  void Failure(const std::string& path, const std::string& message);

  // The conversions begin; the progress line counts against these totals.
  void Start(std::size_t files, std::uint64_t bytes);
  // One job has ended, converted or failed.
  void Done(std::uint64_t bytes);
  // The summary line; the progress line stops.
  void Finish(std::size_t converted, std::size_t skipped, std::size_t failed);

 private:
  void Tick();
  void DrawLocked(const std::string& line);
  void ClearLocked();
  std::string CurrentLine() const;
  double Seconds() const;

  std::ostream& err_;
  const bool progress_;
  const std::function<int()> columns_;

  std::mutex mutex_;       // guards err_, drawn_, stopping_
  std::size_t drawn_ = 0;  // characters of the progress line on the screen
  bool stopping_ = false;
  std::condition_variable wake_;
  std::thread ticker_;

  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::size_t files_total_ = 0;
  std::uint64_t bytes_total_ = 0;
  std::atomic<std::size_t> files_done_{0};
  std::atomic<std::uint64_t> bytes_done_{0};
};

}  // namespace tolvane
