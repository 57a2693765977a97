#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "cli/failure_cause.h"
#include "io/existing_output.h"
#include "io/unique_fd.h"

namespace tolvane {

class OutputFile;

// What became of one input of the run, as a line of the report.
struct ReportLine {
  enum class Outcome { kConverted, kKept, kFailed };

  std::string_view input;                  // as the messages show it
  std::optional<std::string_view> output;  // none where the input got none (a folder)
  Outcome outcome = Outcome::kConverted;
  std::string_view message;                   // the failure, or the warnings; may be empty
  FailureCause cause = FailureCause::kInput;  // kFailed only
};

// One JSON object, one line, for `line`, with its newline:
//   {"input":"a.ras","output":"a.bmp","outcome":"converted","message":""}
// and, for a failure, "cause":"input" or "cause":"system". A name that is
// valid UTF-8 stands as it is; otherwise each byte of no valid sequence is
// U+FFFD, and "input_base64" (or "output_base64") gives the name's bytes.
// The message's invalid bytes become U+FFFD too.
std::string ReportLineText(const ReportLine& line);

// The --report file: written as the run goes into a new file beside its
// name (through the output layer's way for outputs whose length is known
// only at the end), which gets the name when the run ends, and never held
// whole in memory. Where the report is written in place (an earlier one
// with a second link), the lines wait in an unnamed file of the temporary
// folder ($TMPDIR, else /tmp) and go into it only at the end. Lines may come
// from any number of jobs at once; each is written whole.
class RunReport {
 public:
  // Makes the new file; raises "Cannot create file PATH" as an output does.
  // "-" is standard output, written as it stands.
  explicit RunReport(const std::string& path);
  // Without Finish, the new file goes and any file of the name stays.
  ~RunReport();
  RunReport(const RunReport&) = delete;
  RunReport& operator=(const RunReport&) = delete;

  // The file that the report replaces, when there is one.
  const ExistingOutput* Replaces() const;
  // The folder and name the report is to get, also where it is new; none
  // for a stream.
  std::optional<ExistingOutput> Destination() const;

  // Never fails: a failure (a write, memory) is kept for Finish, and no
  // more is written.
  void Add(const ReportLine& line) noexcept;

  // Writes what is left and gives the file its name; raises the first
  // failure (the file then stays as it was, and the new one goes).
  void Finish();

  const std::string& Path() const { return path_; }

 private:
  void WriteLocked();

  std::string path_;
  std::unique_ptr<OutputFile> file_;
  std::mutex mutex_;
  UniqueFd spool_;            // where the lines wait when the file is written in place
  std::string pending_;       // lines not yet written, at most about kFlushAt bytes
  std::exception_ptr error_;  // the first failure; nothing is written after it
};

}  // namespace tolvane
