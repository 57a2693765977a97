#include "app/error_box.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

namespace tolvane {

QString WithFinalPeriod(const QString& message) {
  if (!message.isEmpty() && message.back() > u'.') {
    return message + u'.';
  }
  return message;
}

QString ApplicationTitle(const QString& program_path) {
  QString name = QFileInfo(program_path).fileName();
  name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
  // A lone low surrogate after the first unit is left alone by toLower(),
  // so a first character beyond the BMP stays whole too.
  return name.left(1) + name.mid(1).toLower();
}

void ShowErrorBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  WithFinalPeriod(message), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace tolvane
