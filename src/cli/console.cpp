#include "cli/console.h"

#include <unistd.h>

#include <algorithm>

#include "cli/message_text.h"
#include "cli/progress_text.h"
#include "io/signal_cleanup.h"

namespace tolvane {
namespace {

constexpr auto kRedrawEvery = std::chrono::milliseconds(200);

std::atomic<Console*> watched{nullptr};

// The line built in a fixed buffer, for when no memory can be had: every
// byte outside printable ASCII is written as \ooo.
std::size_t LineWithoutMemory(std::string_view path, std::string_view text, char* buffer,
                              std::size_t size) {
  std::size_t length = 0;
  auto put = [&](char c) {
    if (length < size) {
      buffer[length++] = c;
    }
  };
  auto put_visible = [&](std::string_view part) {
    for (const char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte >= 0x20 && byte < 0x7F) {
        put(c);
      } else {
        put('\\');
        put(static_cast<char>('0' + (byte >> 6)));
        put(static_cast<char>('0' + ((byte >> 3) & 7)));
        put(static_cast<char>('0' + (byte & 7)));
      }
    }
  };
  put_visible("ras2bmp: ");
  put_visible(path);
  put_visible(": ");
  put_visible(text);
  if (length == size) {
    --length;
  }
  buffer[length++] = '\n';
  return length;
}

void WriteAll(const char* text, std::size_t size) noexcept {
  while (size > 0) {
    const ssize_t wrote = write(STDERR_FILENO, text, size);
    if (wrote <= 0) {
      return;
    }
    text += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
}

}  // namespace

Console::Console(std::ostream& err, bool progress, std::function<int()> columns, bool summary)
    : err_(err), progress_(progress), summary_(progress || summary), columns_(std::move(columns)) {}

Console::~Console() {
  Console* self = this;
  watched.compare_exchange_strong(self, nullptr);
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
}

void Console::Failure(std::string_view path, std::string_view message) noexcept {
  ++failed_;
  Line(path, message);
}

void Console::Warning(std::string_view path, std::string_view text) noexcept {
  ++warnings_;
  Line(path, text);
}

void Console::Line(std::string_view path, std::string_view text) noexcept {
  const std::lock_guard lock(mutex_);
  ClearLocked();
  try {
    const std::string line =
        "ras2bmp: " + WithVisibleControls(path) + ": " + WithVisibleControls(text) + "\n";
    // One write of the whole line, so that lines from several jobs, or from
    // several ras2bmp processes on one stream, never mix.
    err_.write(line.data(), static_cast<std::streamsize>(line.size()));
  } catch (...) {
    char buffer[4096];
    err_.write(buffer,
               static_cast<std::streamsize>(LineWithoutMemory(path, text, buffer, sizeof buffer)));
  }
  err_.flush();
  if (progress_ && ticker_.joinable()) {
    try {
      DrawLocked(CurrentLine());
    } catch (...) {
      // Drawn again at the next tick.
    }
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
  } catch (...) {
    // No thread to spare: the line is drawn as files end instead.
  }
}

void Console::Done(std::uint64_t bytes, Result result) noexcept {
  bytes_done_ += bytes;
  ++files_done_;
  if (result == Result::kConverted) {
    ++converted_;
  } else if (result == Result::kSkipped) {
    ++skipped_;
  }
  if (progress_ && !ticker_.joinable()) {
    Redraw();
  }
}

void Console::Finish() noexcept {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (ticker_.joinable()) {
    ticker_.join();
  }
  Console* self = this;
  watched.compare_exchange_strong(self, nullptr);
  if (!summary_) {
    return;
  }
  const std::lock_guard lock(mutex_);
  ClearLocked();
  // Made without memory: the summary comes also when none is left.
  char line[160];
  std::size_t length = FormatSummary({Converted(), Skipped(), Failed(), Warnings(), Seconds()},
                                     line, sizeof line - 1);
  line[length++] = '\n';
  err_.write(line, static_cast<std::streamsize>(length));
  err_.flush();
}

void Console::WatchEndingSignals() {
  if (summary_) {
    watched.store(this);
    SetEndingNote(&Console::NoteOnEnding);
  }
}

void Console::NoteOnEnding(int /*signal_number*/) noexcept {
  Console* console = watched.load();
  if (console == nullptr) {
    return;
  }
  char text[512];
  std::size_t length = 0;
  if (console->progress_) {
    // The progress line is blanked in pieces: it may be wider than the buffer.
    text[length++] = '\r';
    for (std::size_t left = console->drawn_.load(); left > 0;) {
      const std::size_t piece = std::min(left, sizeof text - length);
      std::fill_n(text + length, piece, ' ');
      WriteAll(text, length + piece);
      left -= piece;
      length = 0;
    }
    text[length++] = '\r';
  }
  length += FormatSummary({console->Converted(), console->Skipped(), console->Failed(),
                           console->Warnings(), console->Seconds()},
                          text + length, sizeof text - length - 1);
  text[length++] = '\n';
  WriteAll(text, length);
  static constexpr char kHint[] =
      "ras2bmp: interrupted; run the same command again with -n to convert the rest\n";
  WriteAll(kHint, sizeof kHint - 1);
}

void Console::Tick() {
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, kRedrawEvery, [this] { return stopping_; })) {
    try {
      DrawLocked(CurrentLine());
    } catch (...) {
      // No memory for the line just now: drawn at the next tick.
    }
  }
}

void Console::Redraw() noexcept {
  const std::lock_guard lock(mutex_);
  try {
    DrawLocked(CurrentLine());
  } catch (...) {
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
  const std::size_t drawn = drawn_.load();
  if (drawn == 0) {
    return;
  }
  // Written in pieces from a fixed buffer: no memory is needed to clear.
  char spaces[256];
  std::fill_n(spaces, sizeof spaces, ' ');
  err_.put('\r');
  for (std::size_t left = drawn; left > 0;) {
    const std::size_t piece = std::min(left, sizeof spaces);
    err_.write(spaces, static_cast<std::streamsize>(piece));
    left -= piece;
  }
  err_.put('\r');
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
