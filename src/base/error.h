#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace tolvane {

// The text of every failure for want of memory or of another resource of
// the system; a constant, so that it can be shown where no memory is left.
inline constexpr char kOutOfResourcesMessage[] = "Out of system resources";

// What kind of failure an Error is, for callers that tell them apart.
enum class ErrorKind {
  kOther,               // a failure told by its message alone
  kCannotOpen,          // "Cannot open file PATH"
  kCannotCreate,        // "Cannot create file PATH"
  kReadFailed,          // "Stream read error"
  kWriteFailed,         // "Stream write error"
  kFileChanged,         // "the file changed during the run"
  kFolderChanged,       // "the folder changed during the run"
  kOutOfResources,      // "Out of system resources"
  kOutputOfAnother,     // "PATH is also the output of another input"
  kCannotOpenFolder,    // "Cannot open folder PATH"
  kCannotReadFolder,    // "Cannot read folder PATH"
  kCannotCreateFolder,  // "Cannot create folder PATH"
};

// The one failure type of the program. what() is the text the window shows,
// word for word; a failure of the system also carries its kind, the file
// and the system's reason (errno), which Detailed() adds to the text.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  // `error_number` is errno, 0 when the system gave no reason.
  Error(ErrorKind kind, const std::string& path, int error_number)
      : std::runtime_error(MessageFor(kind, path)),
        kind_(kind),
        path_(path),
        error_number_(error_number) {}
  // The same with a reason of the program's own instead of the system's.
  Error(ErrorKind kind, const std::string& path, std::string reason)
      : std::runtime_error(MessageFor(kind, path)),
        kind_(kind),
        path_(path),
        reason_(std::move(reason)) {}

  ErrorKind Kind() const { return kind_; }
  const std::string& Path() const { return path_; }
  int ErrorNumber() const { return error_number_; }

  // The text with the file and the reason, for a line of the command line
  // tool: "Cannot create file out/a.bmp: Permission denied", "Stream write
  // error on out/a.bmp: No space left on device". For kOther: what().
  std::string Detailed() const;

 private:
  static std::string MessageFor(ErrorKind kind, const std::string& path);

  ErrorKind kind_ = ErrorKind::kOther;
  std::string path_;
  std::string reason_;
  int error_number_ = 0;
};

}  // namespace tolvane
