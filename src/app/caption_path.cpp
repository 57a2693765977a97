#include "app/caption_path.h"

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <filesystem>

#include "io/file_identity.h"
#include "io/file_source.h"

namespace tolvane {

QString CaptionPath(const QString& chosen, const std::string& path, const FileSource& file) {
  const std::string clean = std::filesystem::path(path).lexically_normal().string();
  struct stat info {};
  if (clean != path && stat(clean.c_str(), &info) == 0 &&
      FileIdentity::Of(info) == file.Identity()) {
    // Shown as the dialog shows names: bytes that are not UTF-8 as
    // replacement characters.
    return QFile::decodeName(QByteArray::fromStdString(clean));
  }
  return chosen;
}

}  // namespace tolvane
