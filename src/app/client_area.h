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
class TClientArea final : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit TClientArea(QWidget* parent = nullptr);

  // Makes the scrolling range what the controls cover. Called whenever one
  // of them has changed its size.
  void FitToControls();

 protected:
  void scrollContentsBy(int dx, int dy) override;
  void resizeEvent(QResizeEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void UpdateScrollBars();
  void EnsureVisible(const QWidget& control);

  QSize covered_;  // from the plane's origin to the controls' far corner
};

}  // namespace tolvane
