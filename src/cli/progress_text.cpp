/*
 * Turns running figures into the text of a progress line and a closing summary. ProgressLine
 * builds strings freely, while the summary goes through Writer into a caller's buffer, so
 * FormatSummary can run without allocating; SummaryLine wraps it for callers that want a string.
 * Both share Writer's clock format.
 */
#include "cli/progress_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace tolvane {
namespace {

// Before this much time has passed the speed says little.
constexpr double kSecondsBeforeSpeed = 0.5;

// Divides by 1024 until the value is below it or the last unit is reached: 1536 gives "1.5 KiB".
std::string Bytes(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  std::size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < std::size(kUnits)) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  if (unit == 0) {
    std::snprintf(text, sizeof text, "%.0f B", bytes);
  } else {
    std::snprintf(text, sizeof text, "%.1f %s", bytes, kUnits[unit]);
  }
  return text;
}

// Text built in a fixed buffer, safe in a signal handler.
class Writer {
 public:
  Writer(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
  Writer& Text(const char* text) {
    for (; *text != '\0'; ++text) {
      Put(*text);
    }
    return *this;
  }
  // Digits come out lowest first and are then put in reverse; `digits` pads with zeros, so 7 with
  // 2 gives "07". The loop runs once even for 0.
  Writer& Number(unsigned long long value, int digits = 1) {
    char reversed[24];
    int count = 0;
    do {
      reversed[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0 || count < digits);
    while (count > 0) {
      Put(reversed[--count]);
    }
    return *this;
  }
  // 0:07, 12:34, 1:02:03
  Writer& Clock(double seconds) {
    // Rounding before the split carries over: 59.6 gives 1:00, not 0:60.
    const auto whole = static_cast<unsigned long long>(std::llround(seconds));
    if (whole >= 3600) {
      Number(whole / 3600).Text(":").Number(whole / 60 % 60, 2);
    } else {
      Number(whole / 60);
    }
    return Text(":").Number(whole % 60, 2);
  }
  std::size_t Length() const { return length_; }

 private:
  // Once the buffer is full the rest is dropped, and no NUL is added, so readers need Length().
  void Put(char c) {
    if (length_ < size_) {
      buffer_[length_++] = c;
    }
  }
  char* buffer_;
  std::size_t size_;
  std::size_t length_ = 0;
};

std::string Clock(double seconds) {
  char text[32];
  Writer writer(text, sizeof text);
  writer.Clock(seconds);
  return std::string(text, writer.Length());
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures) {
  std::string line = "ras2bmp: " + std::to_string(figures.files_done) + "/" +
                     std::to_string(figures.files_total) + " files, " +
                     Bytes(static_cast<double>(figures.bytes_done)) + " of " +
                     Bytes(static_cast<double>(figures.bytes_total));
  // Requiring bytes_done above 0 also keeps the speed, a divisor below, from being 0.
  if (figures.seconds >= kSecondsBeforeSpeed && figures.bytes_done > 0) {
    const double speed = static_cast<double>(figures.bytes_done) / figures.seconds;
    line += ", " + Bytes(speed) + "/s";
    // The unsigned difference would wrap if more were done than the total. With 10 of 30 MiB done
    // in 5 s, the speed is 2 MiB/s and 0:10 is left.
    if (figures.bytes_total >= figures.bytes_done) {
      line += ", " + Clock(static_cast<double>(figures.bytes_total - figures.bytes_done) / speed) +
              " left";
    }
  }
  return line;
}

std::size_t FormatSummary(const SummaryFigures& figures, char* buffer, std::size_t size) noexcept {
  Writer writer(buffer, size);
  writer.Text("ras2bmp: ").Number(figures.converted).Text(" converted, ");
  writer.Number(figures.skipped).Text(" skipped, ").Number(figures.failed).Text(" failed");
  if (figures.warnings > 0) {
    writer.Text(", ")
        .Number(figures.warnings)
        .Text(figures.warnings == 1 ? " warning" : " warnings");
  }
  writer.Text(" in ");
  if (figures.seconds < 60) {
    // Whole tenths let Number write the fraction without snprintf: 2.34 becomes 23, then "2.3 s".
    const auto tenths = static_cast<unsigned long long>(std::llround(figures.seconds * 10));
    writer.Number(tenths / 10).Text(".").Number(tenths % 10).Text(" s");
  } else {
    writer.Clock(figures.seconds);
  }
  return writer.Length();
}

std::string SummaryLine(const SummaryFigures& figures) {
  char text[160];
  return std::string(text, FormatSummary(figures, text, sizeof text));
}

}  // namespace tolvane
