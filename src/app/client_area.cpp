#include "app/client_area.h"

#include <QScrollBar>
#include <algorithm>

namespace tolvane {
namespace {

// As far as the arrows of a scroll bar move, and the room kept around a
// control scrolled into view.
constexpr int kScrollStep = 20;
constexpr int kVisibleMargin = 50;

}  // namespace

TClientArea::TClientArea(QWidget* parent) : QAbstractScrollArea(parent) {
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::NoFocus);
  // The window's colour shows wherever no control is.
  viewport()->setBackgroundRole(QPalette::Window);
  horizontalScrollBar()->setSingleStep(kScrollStep);
  verticalScrollBar()->setSingleStep(kScrollStep);
}

void TClientArea::FitToControls() {
  const QPoint scrolled(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const QRect controls = viewport()->childrenRect().translated(scrolled);
  covered_ = QSize(std::max(controls.right() + 1, 0), std::max(controls.bottom() + 1, 0));
  UpdateScrollBars();
}

void TClientArea::UpdateScrollBars() {
  // Without scroll bars the viewport would be this large; when everything
  // fits in it, none are needed.
  const QSize whole = maximumViewportSize();
  const QSize shown = whole.expandedTo(covered_) == whole ? whole : viewport()->size();
  horizontalScrollBar()->setPageStep(shown.width());
  verticalScrollBar()->setPageStep(shown.height());
  horizontalScrollBar()->setRange(0, std::max(covered_.width() - shown.width(), 0));
  verticalScrollBar()->setRange(0, std::max(covered_.height() - shown.height(), 0));
}

// Moves the controls, and what is already drawn of them, together.
void TClientArea::scrollContentsBy(int dx, int dy) {
  viewport()->scroll(dx, dy);
}

void TClientArea::resizeEvent(QResizeEvent*) {
  UpdateScrollBars();
}

// A control that takes the keyboard's focus is scrolled into view.
bool TClientArea::focusNextPrevChild(bool next) {
  if (!QAbstractScrollArea::focusNextPrevChild(next)) {
    return false;
  }
  if (const QWidget* focused = focusWidget();
      focused != nullptr && focused != viewport() && viewport()->isAncestorOf(focused)) {
    EnsureVisible(*focused);
  }
  return true;
}

void TClientArea::EnsureVisible(const QWidget& control) {
  const QRect at(control.mapTo(viewport(), QPoint(0, 0)), control.size());
  const QRect shown = viewport()->rect();
  const auto scroll_by = [](int start, int end, int shown_end) {
    if (start < 0) {
      return start - kVisibleMargin;
    }
    if (end > shown_end) {
      return std::min(end - shown_end + kVisibleMargin, start);
    }
    return 0;
  };
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                  scroll_by(at.left(), at.right(), shown.right()));
  verticalScrollBar()->setValue(verticalScrollBar()->value() +
                                scroll_by(at.top(), at.bottom(), shown.bottom()));
}

}  // namespace tolvane
