#include "cli/console.h"

#include "cli/progress_text.h"

namespace tolvane {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

}  // namespace

Console::Console(std::ostream& err, bool progress, std::function<int()> columns)
    : err_(err), progress_(progress), columns_(std::move(columns)) {}

Console::~Console() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
}

void Console::Failure(const std::string& path, const std::string& message) {
  const std::string line =
      "ras2bmp: " + WithVisibleControls(path) + ": " + WithVisibleControls(message) + "\n";
  const std::lock_guard lock(mutex_);
  ClearLocked();
  // One write of the whole line, so that lines from several jobs, or from
  // several ras2bmp processes on one stream, never mix.
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  err_.flush();
  if (progress_ && ticker_.joinable()) {
    DrawLocked(CurrentLine());
  }
}

void Console::Start(std::size_t files, std::uint64_t bytes) {
  files_total_ = files;
  bytes_total_ = bytes;
  start_ = std::chrono::steady_clock::now();
  if (!progress_) {
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    DrawLocked(CurrentLine());
  }
  try {
    ticker_ = std::thread(&Console::Tick, this);
  } catch (const std::system_error&) {
    // No thread to spare: the line is drawn as files end instead.
  }
}

void Console::Done(std::uint64_t bytes) {
  bytes_done_ += bytes;
  ++files_done_;
  if (progress_ && !ticker_.joinable()) {
    const std::lock_guard lock(mutex_);
    DrawLocked(CurrentLine());
  }
}

void Console::Finish(std::size_t converted, std::size_t skipped, std::size_t failed) {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
  if (!progress_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  ClearLocked();
  const std::string line = SummaryLine(converted, skipped, failed, Seconds()) + "\n";
  err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  err_.flush();
}

void Console::Tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) {
    DrawLocked(CurrentLine());
  }
}

void Console::DrawLocked(const std::string& full) {
  // One column short of the width: a line that fills the last column makes
  // some terminals wrap, and the next redraw would start a new line.
  const int columns = columns_ ? columns_() : 0;
  std::string line = full;
  if (columns > 1 && line.size() >= static_cast<std::size_t>(columns)) {
    line.resize(static_cast<std::size_t>(columns) - 1);
  }
  std::string text = "\r" + line;
  if (line.size() < drawn_) {
    text.append(drawn_ - line.size(), ' ');
  }
  err_.write(text.data(), static_cast<std::streamsize>(text.size()));
  err_.flush();
  drawn_ = line.size();
}

void Console::ClearLocked() {
  if (drawn_ == 0) {
    return;
  }
  std::string text(drawn_ + 2, ' ');
  text.front() = '\r';
  text.back() = '\r';
  err_.write(text.data(), static_cast<std::streamsize>(text.size()));
  drawn_ = 0;
}

std::string Console::CurrentLine() const {
  return ProgressLine(
      {files_done_.load(), files_total_, bytes_done_.load(), bytes_total_, Seconds()});
}

double Console::Seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace tolvane
