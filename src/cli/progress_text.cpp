#include "cli/progress_text.h"

#include <cmath>
#include <cstdio>

namespace tolvane {
namespace {

// Before this much time has passed the speed says little.
constexpr double kSecondsBeforeSpeed = 0.5;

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

// 0:07, 12:34, 1:02:03
std::string Clock(double seconds) {
  const auto whole = static_cast<unsigned long long>(std::llround(seconds));
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", whole / 3600, whole / 60 % 60,
                  whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%llu:%02llu", whole / 60, whole % 60);
  }
  return text;
}

}  // namespace

std::string ProgressLine(const ProgressFigures& figures) {
  std::string line = "ras2bmp: " + std::to_string(figures.files_done) + "/" +
                     std::to_string(figures.files_total) + " files, " +
                     Bytes(static_cast<double>(figures.bytes_done)) + " of " +
                     Bytes(static_cast<double>(figures.bytes_total));
  if (figures.seconds >= kSecondsBeforeSpeed && figures.bytes_done > 0) {
    const double speed = static_cast<double>(figures.bytes_done) / figures.seconds;
    line += ", " + Bytes(speed) + "/s";
    if (figures.bytes_total >= figures.bytes_done) {
      line += ", " + Clock(static_cast<double>(figures.bytes_total - figures.bytes_done) / speed) +
              " left";
    }
  }
  return line;
}

std::string SummaryLine(std::size_t converted, std::size_t skipped, std::size_t failed,
                        double seconds) {
  char time[32];
  if (seconds < 60) {
    std::snprintf(time, sizeof time, "%.1f s", seconds);
  } else {
    std::snprintf(time, sizeof time, "%s", Clock(seconds).c_str());
  }
  return "ras2bmp: " + std::to_string(converted) + " converted, " + std::to_string(skipped) +
         " skipped, " + std::to_string(failed) + " failed in " + time;
}

std::string WithVisibleControls(const std::string& text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (c == '\r') {
      shown += "\\r";
    } else {
      char octal[8];
      std::snprintf(octal, sizeof octal, "\\%03o", byte);
      shown += octal;
    }
  }
  return shown;
}

}  // namespace tolvane
