#include "app/error_box.h"

#include <QApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>

#include "app/message_text.h"

namespace tolvane {
namespace {

// The box's own label wraps only between words, so a path with a long
// folder name runs past the box's edge and its end, the failing file's
// name, never shows. A MessageText takes the label's place; the label
// keeps the text (the box's text()) and stays hidden.
void ShowTextWrappedAnywhere(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr || box.layout() == nullptr) {
    return;  // the box as Qt lays it out
  }
  auto* text = new MessageText(label->text(), &box);
  QLayoutItem* replaced = box.layout()->replaceWidget(label, text);
  if (replaced == nullptr) {
    delete text;
    return;
  }
  delete replaced;  // the item that held the label, not the label
  label->hide();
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
  QMessageBox box(QMessageBox::Critical, ApplicationTitle(QCoreApplication::applicationFilePath()),
                  WithFinalPeriod(message), QMessageBox::Ok, QApplication::activeWindow());
  ShowTextWrappedAnywhere(box);
  box.exec();
}

}  // namespace tolvane
