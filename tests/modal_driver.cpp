#include "modal_driver.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <deque>

namespace tolvane::test {
namespace {

constexpr int kPollMs = 10;
constexpr int kGiveUpMs = 10000;

// Actions for the modals to come, in the order they will appear.
std::deque<std::function<void(QWidget*)>>& Pending() {
  static std::deque<std::function<void(QWidget*)>> pending;
  return pending;
}

// Counts the times pending actions were dropped, so that a poll armed
// before that ends instead of acting for actions armed after it.
int& Round() {
  static int round = 0;
  return round;
}

void Poll(int round, QPointer<QWidget> handled_last, int waited) {
  if (round != Round() || Pending().empty()) {
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal->isVisible() && modal != handled_last) {
    auto act = std::move(Pending().front());
    Pending().pop_front();
    act(modal);
    handled_last = modal;
    waited = 0;
  } else if (waited >= kGiveUpMs) {
    ADD_FAILURE() << "no modal dialog appeared";
    Pending().clear();
  }
  if (!Pending().empty()) {
    QTimer::singleShot(
        kPollMs, [round, handled_last, waited] { Poll(round, handled_last, waited + kPollMs); });
  }
}

}  // namespace

void WhenModal(std::function<void(QWidget*)> act) {
  Pending().push_back(std::move(act));
  if (Pending().size() == 1) {
    QTimer::singleShot(0, [round = Round()] { Poll(round, nullptr, 0); });
  }
}

void ForgetPendingModals() {
  Pending().clear();
  ++Round();
}

void CloseMessageBox(SeenBox& seen) {
  WhenModal([&seen](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
      ADD_FAILURE() << "expected a message box, got " << modal->metaObject()->className();
      modal->close();
      return;
    }
    seen = {true,
            box->windowTitle(),
            box->text(),
            box->icon(),
            static_cast<int>(box->standardButtons()),
            QApplication::overrideCursor() != nullptr};
    box->button(QMessageBox::Ok)->click();
  });
}

void ConfirmFileDialog(const QString& name, std::function<void(QWidget*)> before) {
  WhenModal([name, before](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      ADD_FAILURE() << "expected a file dialog, got " << modal->metaObject()->className();
      modal->close();
      return;
    }
    if (before) {
      before(dialog);
    }
    // Typed as a user types it, into the focused name field, which also
    // clears the selection that a preselected file left in the list.
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    edit->setFocus();
    edit->setText(name);
    QMetaObject::invokeMethod(dialog, "accept");
  });
}

void CancelFileDialog(std::function<void(QWidget*)> before) {
  WhenModal([before](QWidget* modal) {
    if (before) {
      before(modal);
    }
    static_cast<QDialog*>(modal)->reject();
  });
}

}  // namespace tolvane::test
