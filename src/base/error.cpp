/*
 * Builds the text of a failure in two stages. The constructors that take a kind fix the short text
 * through MessageFor, and what() returns it from then on. Detailed starts from that text and
 * appends the path for stream failures, then at most one reason.
 */
#include "base/error.h"

#include <cstring>

namespace tolvane {

std::string Error::MessageFor(ErrorKind kind, const std::string& path) {
  switch (kind) {
    case ErrorKind::kCannotOpen:
      return "Cannot open file " + path;
    case ErrorKind::kCannotCreate:
      return "Cannot create file " + path;
    case ErrorKind::kReadFailed:
      return "Stream read error";
    case ErrorKind::kWriteFailed:
      return "Stream write error";
    case ErrorKind::kFileChanged:
      return "the file changed during the run";
    case ErrorKind::kFolderChanged:
      return "the folder changed during the run";
    case ErrorKind::kOutOfResources:
      return kOutOfResourcesMessage;
    case ErrorKind::kOutputOfAnother:
      return path + " is also the output of another input";
    case ErrorKind::kCannotOpenFolder:
      return "Cannot open folder " + path;
    case ErrorKind::kCannotReadFolder:
      return "Cannot read folder " + path;
    case ErrorKind::kCannotCreateFolder:
      return "Cannot create folder " + path;
    case ErrorKind::kOther:
      break;
  }
  // With kOther the path argument itself serves as the message.
  return path;
}

std::string Error::Detailed() const {
  std::string text = what();
  if (kind_ == ErrorKind::kOther) {
    return text;
  }
  // The streams' messages name no file of their own.
  if ((kind_ == ErrorKind::kReadFailed || kind_ == ErrorKind::kWriteFailed) && !path_.empty()) {
    text += " on " + path_;
  }
  // A constructor sets either the error number or the program's own reason, so testing the number
  // first hides nothing.
  if (error_number_ != 0) {
    char buffer[256];
    // The GNU strerror_r, which may return a static text instead of filling the buffer.
    text += std::string(": ") + strerror_r(error_number_, buffer, sizeof buffer);
  } else if (!reason_.empty()) {
    text += ": " + reason_;
  }
  return text;
}

}  // namespace tolvane
