/*
 * Works out how much of a screen a dialog can use and moves a dialog back when it runs past an
 * edge. RoomOnScreen and KeepWithinScreen both take the screen from ScreenShownOn and the frame
 * from ExpectedFrame, so they follow the same rules. Nothing is kept between calls, so the answer
 * can change once the dialog is shown and its real frame is known.
 */
#include "app/screen_room.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace tolvane {
namespace {

// A widget without a native window has no handle; its null margins tell ExpectedFrame to look
// elsewhere.
QMargins FrameOf(const QWidget& window) {
  const QWindow* handle = window.windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

}  // namespace

QScreen* ScreenShownOn(const QWidget& dialog) {
  if (const QWidget* parent = dialog.parentWidget()) {
    return parent->window()->screen();
  }
  if (QScreen* under_mouse = QGuiApplication::screenAt(QCursor::pos())) {
    return under_mouse;
  }
  return dialog.screen();
}

QMargins ExpectedFrame(const QWidget& dialog) {
  const QMargins own = FrameOf(dialog);
  if (!own.isNull()) {
    return own;
  }
  if (const QWidget* parent = dialog.parentWidget()) {
    if (const QMargins parents = FrameOf(*parent->window()); !parents.isNull()) {
      return parents;
    }
  }
  // As Qt guesses when it places a dialog: the frame of the windows shown.
  QMargins widest;
  // Each side grows on its own, so the result may match no single window; with no other window
  // visible it stays 0.
  for (const QWidget* window : QApplication::topLevelWidgets()) {
    if (window != &dialog && window->isVisible()) {
      const QMargins frame = FrameOf(*window);
      widest = QMargins(std::max(widest.left(), frame.left()), std::max(widest.top(), frame.top()),
                        std::max(widest.right(), frame.right()),
                        std::max(widest.bottom(), frame.bottom()));
    }
  }
  return widest;
}

QRect RoomOnScreen(const QWidget& dialog) {
  const QScreen* screen = ScreenShownOn(dialog);
  if (screen == nullptr) {
    return QRect(QPoint(0, 0), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  }
  return screen->availableGeometry() - ExpectedFrame(dialog);
}

void KeepWithinScreen(QWidget& dialog) {
  const QScreen* screen = ScreenShownOn(dialog);
  if (screen == nullptr) {
    return;
  }
  const QRect available = screen->availableGeometry();
  // Qt places a window by its frame's top-left corner, dialog.pos().
  const QRect frame(dialog.pos(), dialog.size().grownBy(ExpectedFrame(dialog)));
  // The outer max has the last word, so a frame longer than the room keeps its start in view. In a
  // room of 0 to 1000, start 900 and length 300 give 700; length 1200 gives -200, then 0.
  const auto within = [](int start, int length, int room_start, int room_length) {
    return std::max(std::min(start, room_start + room_length - length), room_start);
  };
  const QPoint kept(within(frame.x(), frame.width(), available.x(), available.width()),
                    within(frame.y(), frame.height(), available.y(), available.height()));
  if (kept != frame.topLeft()) {
    dialog.move(kept);
  }
}

}  // namespace tolvane
