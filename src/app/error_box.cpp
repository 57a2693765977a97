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
  name = name.toLower();
  if (!name.isEmpty()) {
    name[0] = name[0].toUpper();
  }
  return name;
}

void ShowErrorBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  WithFinalPeriod(message), QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace tolvane
