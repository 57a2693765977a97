#include "app/error_message_box.h"

#include <QLabel>
#include <QLayout>
#include <QShowEvent>
#include <algorithm>

#include "app/message_text.h"
#include "app/screen_room.h"

namespace tolvane {

ErrorMessageBox::ErrorMessageBox(const QString& title, const QString& message, QWidget* parent)
    : QMessageBox(QMessageBox::Critical, title, message, QMessageBox::Ok, parent) {
  // The box's own label wraps only between words, so a path with a long
  // folder name runs past the box's edge and its end, the failing file's
  // name, never shows. A MessageText takes the label's place; the label
  // keeps the text (the box's text()) and stays hidden.
  auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (label == nullptr || layout() == nullptr) {
    return;  // the box as Qt lays it out
  }
  auto* text = new MessageText(label->text(), this);
  QLayoutItem* replaced = layout()->replaceWidget(label, text);
  if (replaced == nullptr) {
    delete text;
    return;
  }
  delete replaced;  // the item that held the label, not the label
  label->hide();
  text_ = text;
}

void ErrorMessageBox::showEvent(QShowEvent* event) {
  // Sizes the box for the whole message, then centres it over its parent
  // within the screen.
  QMessageBox::showEvent(event);
  if (event->spontaneous()) {
    return;
  }
  if (text_ != nullptr && FitIntoScreen()) {
    adjustPosition(parentWidget());
  }
  KeepWithinScreen(*this);
}

bool ErrorMessageBox::FitIntoScreen() {
  const QSize room = RoomOnScreen(*this).size();
  if (width() <= room.width() && height() <= room.height()) {
    return false;
  }
  const int width = std::min(this->width(), room.width());
  setFixedSize(width, layout()->totalHeightForWidth(width));
  layout()->activate();  // lays the text out at its new width
  if (const int excess = height() - room.height(); excess > 0) {
    text_->LimitHeight(std::max(text_->height() - excess, text_->minimumSizeHint().height()));
    setFixedSize(width, layout()->totalHeightForWidth(width));
  }
  return true;
}

}  // namespace tolvane
