#pragma once

#include <QString>
#include <string>

namespace tolvane {

class FileSource;

// The opened file's name as the caption shows it: `chosen` (as the dialog
// gave it) without "." and "..", where the name so cleaned still leads to
// the file that was opened; otherwise `chosen` as it is. After a link to a
// folder, ".." leads to the parent of the folder linked to, which cleaning
// the name as text would not. `path` is `chosen` in the bytes that opened
// `file`.
QString CaptionPath(const QString& chosen, const std::string& path, const FileSource& file);

}  // namespace tolvane
