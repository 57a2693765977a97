/*
 * Works out where windows may lie on the screens, counting the frame that the window manager adds
 * around them. The functions that take a dialog pick its screen first, then set the frame they
 * expect against that screen's available part. The functions that take a frame rectangle instead
 * choose among a list of rooms by plain arithmetic, with no widget involved. Both paths move a
 * rectangle through MovedInto, and nothing is remembered between calls.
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

QMargins FrameOf(const QWidget& window) {
  // There is no handle until the native window exists; the null margins returned then tell
  // ExpectedFrame to look elsewhere.
  const QWindow* handle = window.windowHandle();
  return handle != nullptr ? handle->frameMargins() : QMargins();
}

// The frame's top-left corner, moved the least distance that puts the frame
// within `room`, or as far as it fits, its top-left corner first.
QPoint MovedInto(const QRect& frame, const QRect& room) {
  const auto within = [](int start, int length, int room_start, int room_length) {
    // The near edge is applied last, so it wins when the frame is too long. In a room from 0 of
    // length 1000, start 900 with length 300 gives 700, but with length 1200 gives -200, then 0.
    return std::max(std::min(start, room_start + room_length - length), room_start);
  };
  return QPoint(within(frame.x(), frame.width(), room.x(), room.width()),
                within(frame.y(), frame.height(), room.y(), room.height()));
}

qint64 Area(const QRect& rect) {
  // Widened before multiplying, so that a large area cannot overflow int.
  return rect.isEmpty() ? 0 : qint64{rect.width()} * rect.height();
}

qint64 SquaredDistance(const QPoint& point, const QRect& rect) {
  const auto apart = [](int at, int start, int end) -> qint64 {
    return at < start ? start - at : at > end ? at - end : 0;
  };
  const qint64 across = apart(point.x(), rect.left(), rect.right());
  const qint64 down = apart(point.y(), rect.top(), rect.bottom());
  return across * across + down * down;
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
  // Each side's maximum is taken separately: left and top of 1, 30 and 4, 25 give 4, 30.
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
  if (const QPoint kept = MovedInto(frame, available); kept != frame.topLeft()) {
    dialog.move(kept);
  }
}

QPoint PlacedOnScreens(const QRect& frame, const QList<QRect>& rooms) {
  // The empty list must be caught here, since front() below needs an element.
  if (rooms.isEmpty() || std::any_of(rooms.begin(), rooms.end(),
                                     [&](const QRect& room) { return room.contains(frame); })) {
    return frame.topLeft();
  }
  const QRect* most = &rooms.front();
  for (const QRect& room : rooms) {
    // Strictly greater, so the earlier room wins a tie.
    if (Area(room & frame) > Area(*most & frame)) {
      most = &room;
    }
  }
  // Without any overlap, the loop above has left the first room chosen, whatever its distance.
  if (Area(*most & frame) == 0) {
    for (const QRect& room : rooms) {
      if (SquaredDistance(frame.topLeft(), room) < SquaredDistance(frame.topLeft(), *most)) {
        most = &room;
      }
    }
  }
  return MovedInto(frame, *most);
}

QPoint PlacedOnAScreen(const QRect& frame) {
  QList<QRect> rooms;
  for (const QScreen* screen : QGuiApplication::screens()) {
    rooms.append(screen->availableGeometry());
  }
  return PlacedOnScreens(frame, rooms);
}

}  // namespace tolvane
