#include "app/local_path.h"

#include <dirent.h>

#include <QFile>
#include <QStringList>
#include <memory>
#include <vector>

#include "base/error.h"

namespace tolvane {
namespace {

// The entries of `folder` that Qt shows as `shown`.
std::vector<std::string> EntriesShownAs(const std::string& folder, const QString& shown) {
  std::vector<std::string> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.empty() ? "/" : folder.c_str()),
                                                &closedir);
  if (!dir) {
    return found;
  }
  while (const dirent* entry = readdir(dir.get())) {
    if (QFile::decodeName(entry->d_name) == shown) {
      found.emplace_back(entry->d_name);
    }
  }
  return found;
}

}  // namespace

std::string LocalPath(const QString& file_name) {
  if (!file_name.contains(QChar::ReplacementCharacter)) {
    return QFile::encodeName(file_name).toStdString();
  }
  // A part with a replacement character may stand for several names; the
  // literal character itself is one of them.
  const QStringList parts = file_name.split(u'/');
  std::string path = QFile::encodeName(parts.front()).toStdString();
  for (qsizetype i = 1; i < parts.size(); ++i) {
    std::string part = QFile::encodeName(parts[i]).toStdString();
    if (parts[i].contains(QChar::ReplacementCharacter)) {
      const std::vector<std::string> found = EntriesShownAs(path, parts[i]);
      if (found.size() > 1) {
        throw Error("More than one file is shown as " + file_name.toLocal8Bit().toStdString() +
                    "; rename them so that they can be told apart");
      }
      if (found.size() == 1) {
        part = found.front();
      }
    }
    path += "/" + part;
  }
  return path;
}

}  // namespace tolvane
