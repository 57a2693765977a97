#pragma once

#include <QAbstractScrollArea>
#include <QSize>

namespace tolvane {

// The window's client area. Its controls, children of the viewport, keep
// their design positions in a plane that scrolls when they reach beyond
// what is shown; scrolling moves them all together. The plane is not a
// widget of its own, so it reaches further than a widget can: below the
// button, the image view can be as high as a widget can be and all of it
// can be scrolled to.
//
// The keys scroll the plane as in Qt's own scroll areas, whichever control
// has the keyboard: the arrows by a step, Page Up and Page Down by a page,
// Home and End to the left and right edge, and with Ctrl to the top-left
// and bottom-right corners. Any other key for a control that has been
// scrolled away, Tab too, first scrolls it back into view.
class TClientArea final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TClientArea(QWidget* parent = nullptr);

  // Makes the scrolling range what the controls cover. Called whenever one
  // of them has changed its size.
  void FitToControls();
  // Shows the plane from its top-left corner.
  void ScrollToOrigin();

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateScrollBars();
  void EnsureVisible(const QWidget& control);
  // Scrolls for the key; false when it is not one that scrolls.
  bool ScrollFor(const QKeyEvent& key);

  QSize covered_;  // from the plane's origin to the controls' far corner
};

}  // namespace tolvane
