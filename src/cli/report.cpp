/*
 * Turns the result of each input into a line of JSON and gathers the lines in a buffer, which is
 * written out in blocks of about 64 KiB. Jobs add lines under one mutex; the first failure there
 * is stored and stops further writing until Finish raises it. When the report is written in place,
 * the blocks go to an unnamed spool file first, and Finish copies them across. Finish has to come
 * after the last Add, since only it writes the remaining lines and commits the file.
 */
#include "cli/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "base/error.h"
#include "cli/message_text.h"
#include "io/output_file.h"
#include "io/write_loop.h"

namespace tolvane {
namespace {

// Lines are gathered up to this many bytes, then written in one go.
constexpr std::size_t kFlushAt = std::size_t{64} << 10;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Appends `text` as a JSON string, quotes and all; returns whether every
// byte of it belonged to a valid UTF-8 sequence.
bool AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  bool valid = true;
  out += '"';
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    // ASCII bytes are handled below one at a time; from 0x80 up a whole sequence is checked and
    // copied at once. A length of 0 means that no valid sequence starts here.
    if (byte >= 0x80) {
      std::uint32_t code = 0;
      const std::size_t length = Utf8SequenceAt(text.substr(at), code);
      if (length == 0) {
        out += kReplacement;
        valid = false;
        // Only one byte is passed over, so a valid sequence right behind a bad byte survives: FF
        // C3 A9 becomes U+FFFD followed by the intact C3 A9.
        ++at;
      } else {
        out.append(text.substr(at, length));
        at += length;
      }
      continue;
    }
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += static_cast<char>(byte);
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte == '\t') {
      out += "\\t";
    } else if (byte == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += static_cast<char>(byte);
    }
    ++at;
  }
  out += '"';
  return valid;
}

// Packs three bytes into 24 bits and writes them as four digits of six bits, highest first. One or
// two bytes left over are filled up with zero bits and '=': the single byte FF gives "/w==". The
// casts to unsigned char keep a byte from 0x80 up from spreading its sign over the rest of the
// group.
void AppendBase64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out += '"';
  std::size_t at = 0;
  for (; at + 3 <= bytes.size(); at += 3) {
    const std::uint32_t group =
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16 |
        static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8 |
        static_cast<unsigned char>(bytes[at + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) {
      out += kDigits[(group >> shift) & 63];
    }
  }
  const std::size_t left = bytes.size() - at;
  if (left > 0) {
    std::uint32_t group = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])) << 16;
    if (left == 2) {
      group |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
    }
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += left == 2 ? kDigits[(group >> 6) & 63] : '=';
    out += '=';
  }
  out += '"';
}

// "KEY":"NAME", and "KEY_base64":"..." after it where the name is no valid UTF-8.
void AppendName(std::string& out, std::string_view key, std::string_view name) {
  out += '"';
  out += key;
  out += "\":";
  // Different names can look alike once their bad bytes are replaced; the base64 form still tells
  // them apart.
  if (!AppendJsonString(out, name)) {
    out += ",\"";
    out += key;
    out += "_base64\":";
    AppendBase64(out, name);
  }
}

std::string_view OutcomeName(ReportLine::Outcome outcome) {
  switch (outcome) {
    case ReportLine::Outcome::kConverted:
      return "converted";
    case ReportLine::Outcome::kKept:
      return "kept";
    case ReportLine::Outcome::kFailed:
      break;
  }
  return "failed";
}

}  // namespace

std::string ReportLineText(const ReportLine& line) {
  std::string text = "{";
  AppendName(text, "input", line.input);
  if (line.output) {
    text += ',';
    AppendName(text, "output", *line.output);
  } else {
    text += ",\"output\":null";
  }
  text += ",\"outcome\":\"";
  text += OutcomeName(line.outcome);
  text += "\",\"message\":";
  AppendJsonString(text, line.message);
  if (line.outcome == ReportLine::Outcome::kFailed) {
    text += line.cause == FailureCause::kInput ? ",\"cause\":\"input\"" : ",\"cause\":\"system\"";
  }
  text += "}\n";
  return text;
}

RunReport::RunReport(const std::string& path)
    : path_(path),
      file_(path == "-" ? std::make_unique<OutputFile>(OutputFile::StandardOutput{})
                        : std::make_unique<OutputFile>(path)) {
  file_->OpenOfLengthAtEnd();
  if (file_->InPlace()) {
    // An earlier report written where it is would be half new if the run
    // stopped: the lines wait in an unnamed file of the temporary folder,
    // and go into it only at the end.
    const char* folder = std::getenv("TMPDIR");
    // The file has no name, so it vanishes when its descriptor is closed, even if the process
    // dies. It is opened for reading too because Finish reads it back. An empty TMPDIR counts as
    // unset.
    spool_.Reset(open(folder != nullptr && *folder != '\0' ? folder : "/tmp",
                      O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!spool_.Valid()) {
      throw Error(ErrorKind::kCannotCreate, path_, errno);
    }
  }
  pending_.reserve(kFlushAt);
}

// Defined here because OutputFile is only declared in the header, and unique_ptr needs the whole
// type to delete it.
RunReport::~RunReport() = default;

const ExistingOutput* RunReport::Replaces() const {
  return file_->Existing();
}

std::optional<ExistingOutput> RunReport::Destination() const {
  return file_->Destination();
}

// Lines stand in the order in which the jobs get the mutex, which need not be the order of the
// plan.
void RunReport::Add(const ReportLine& line) noexcept {
  const std::lock_guard lock(mutex_);
  if (error_) {
    return;
  }
  try {
    pending_ += ReportLineText(line);
    if (pending_.size() >= kFlushAt) {
      WriteLocked();
    }
  } catch (...) {
    // If the write failed, pending_ still holds its lines, part of which may be in the file
    // already. With error_ set, neither Add nor Finish writes them a second time.
    error_ = std::current_exception();
  }
}

// The caller holds mutex_. The buffer is emptied only after the whole write has succeeded.
void RunReport::WriteLocked() {
  const auto* data = reinterpret_cast<const std::uint8_t*>(pending_.data());
  if (spool_.Valid()) {
    WriteFully(spool_.Get(), data, pending_.size(), std::nullopt, path_);
  } else {
    file_->Write(data, pending_.size());
  }
  pending_.clear();
}

void RunReport::Finish() {
  const std::lock_guard lock(mutex_);
  if (error_) {
    std::rethrow_exception(error_);
  }
  WriteLocked();
  if (spool_.Valid()) {
    std::uint8_t chunk[kFlushAt];
    for (off_t at = 0;;) {
      // pread takes its own offset, so the copy starts at byte 0 wherever writing left the spool's
      // position.
      const ssize_t got = pread(spool_.Get(), chunk, sizeof chunk, at);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got < 0) {
        throw Error(ErrorKind::kReadFailed, path_, errno);
      }
      if (got == 0) {
        break;
      }
      file_->Write(chunk, static_cast<std::size_t>(got));
      at += got;
    }
  }
  // Reached only when every write and read above succeeded; an exception leaves before the report
  // is committed.
  file_->Commit();
}

}  // namespace tolvane
