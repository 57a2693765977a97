#pragma once

#include <QMessageBox>

namespace tolvane {

class MessageText;

// The error box: the stop icon, the message and one OK button, kept within
// the screen it opens on. A message too long for the screen scrolls inside
// the box, so that the OK button always shows.
class ErrorMessageBox final : public QMessageBox {
  Q_OBJECT

 public:
  ErrorMessageBox(const QString& title, const QString& message, QWidget* parent = nullptr);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  // Narrows and shortens the box to the room on its screen; true when it
  // had to.
  bool FitIntoScreen();

  MessageText* text_ = nullptr;  // the shown message; nullptr where Qt shows its own label
};

}  // namespace tolvane
