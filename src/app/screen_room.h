#pragma once

#include <QList>
#include <QMargins>
#include <QRect>

class QScreen;
class QWidget;

namespace tolvane {

// The screen a dialog opens on: Qt centres it over its parent window, or,
// without one, puts it on the screen under the mouse.
QScreen* ScreenShownOn(const QWidget& dialog);

// The frame the window manager puts around a window. Until the window has
// been shown it is not known; the parent's frame, or that of the other
// windows shown, stands in.
QMargins ExpectedFrame(const QWidget& dialog);

// Where the dialog, frame excluded, may lie so that all of it, frame
// included, is within the available part of its screen (no panels).
QRect RoomOnScreen(const QWidget& dialog);

// Moves a dialog that Qt has placed where its frame runs past an edge of
// the screen's available part (Qt allows for the frame's top and left
// only) back inside it, as far as it fits.
void KeepWithinScreen(QWidget& dialog);

// Where a window whose frame would cover `frame` goes, among screens whose
// available parts are `rooms`: where it is, if all of it lies within one of
// them; otherwise moved the least distance into the one it overlaps most,
// or, overlapping none, into the one nearest its top-left corner. A frame
// larger than the room keeps its top-left corner in it.
QPoint PlacedOnScreens(const QRect& frame, const QList<QRect>& rooms);

// The same among the screens there are.
QPoint PlacedOnAScreen(const QRect& frame);

}  // namespace tolvane
