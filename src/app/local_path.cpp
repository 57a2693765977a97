#include "app/local_path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <QStringList>
#include <memory>

namespace tolvane {
namespace {

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// The entry of `folder` that Qt would show as `shown`, if there is one.
std::string FindEntry(const std::string& folder, const QString& shown) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()),
                                                &closedir);
  if (!dir) {
    return {};
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (QFile::decodeName(entry->d_name) == shown) {
      return entry->d_name;
    }
  }
  return {};
}

}  // namespace

std::string LocalPath(const QString& file_name) {
  std::string direct = QFile::encodeName(file_name).toStdString();
  if (Exists(direct) || !file_name.contains(QChar::ReplacementCharacter)) {
    return direct;
  }
  const QStringList parts = file_name.split(u'/');
  std::string path = QFile::encodeName(parts.front()).toStdString();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    std::string part = QFile::encodeName(parts[i]).toStdString();
    if (parts[i].contains(QChar::ReplacementCharacter) && !Exists(path + "/" + part)) {
      const std::string found = FindEntry(path, parts[i]);
      if (!found.empty()) {
        part = found;
      }
    }
    path += "/" + part;
  }
  return path;
}

}  // namespace tolvane
