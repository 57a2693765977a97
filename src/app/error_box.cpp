#include "app/error_box.h"

#include <QApplication>
#include <QFileInfo>

#include "app/error_message_box.h"

namespace tolvane {
namespace {

// The window a failure belongs to: the active one, or, while there is none
// (a dialog has just closed and the window manager has not yet made the
// window active again), the program's window.
QWidget* OwnerWindow() {
  if (QWidget* active = QApplication::activeWindow()) {
    return active;
  }
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && window->windowType() == Qt::Window) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace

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
  ErrorMessageBox box(ApplicationTitle(QCoreApplication::applicationFilePath()),
                      WithFinalPeriod(message), OwnerWindow());
  box.exec();
}

}  // namespace tolvane
