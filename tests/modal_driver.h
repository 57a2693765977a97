#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <ostream>

// Lets a failed comparison of texts show them as text.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tolvane::test {

// Arms a timer that waits for the next modal dialog and hands it to `act`.
// Arm it before the click that opens the dialog: the click returns only when
// the dialog has closed. A dialog that never comes fails the test.
void WhenModal(std::function<void(QWidget*)> act);
// Drops the actions for modals that have not come: for a box armed in case
// it comes (an error that must not), once it can no longer come.
void ForgetPendingModals();

// What the error box showed, filled in once the box has been closed.
struct SeenBox {
  bool shown = false;
  QString title, text;
  int icon = 0;
  int buttons = 0;
  bool busy_cursor = false;  // whether a cursor of the program's own was set at the time
};

// The next modal is expected to be a message box: note it and press OK.
void CloseMessageBox(SeenBox& seen);
// The next modal is expected to be a file dialog: type `name` and confirm.
void ConfirmFileDialog(const QString& name, std::function<void(QWidget*)> before = nullptr);
// The next modal is expected to be a file dialog: cancel it.
void CancelFileDialog(std::function<void(QWidget*)> before = nullptr);

}  // namespace tolvane::test
