#include "app/client_area.h"

#include <QKeyEvent>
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
  // Sees each control as it is put on the plane, to watch its keys.
  viewport()->installEventFilter(this);
}

void TClientArea::ScrollToOrigin() {
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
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

bool TClientArea::eventFilter(QObject* watched, QEvent* event) {
  if (watched == viewport()) {
    if (event->type() == QEvent::ChildAdded) {
      static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
    }
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
    // Reaches a control before the control acts on it: a push button would
    // take the arrows to move the focus.
    const auto& key = *static_cast<QKeyEvent*>(event);
    if (ScrollFor(key)) {
      return true;
    }
    switch (key.key()) {
      case Qt::Key_Shift:
      case Qt::Key_Control:
      case Qt::Key_Meta:
      case Qt::Key_Alt:
      case Qt::Key_AltGr:
      case Qt::Key_Super_L:
      case Qt::Key_Super_R:
        break;  // pressed on the way to another key: Ctrl for Ctrl+End
      default:
        EnsureVisible(*static_cast<QWidget*>(watched));
    }
  }
  return QAbstractScrollArea::eventFilter(watched, event);
}

// What reaches the area itself: keys no control took.
void TClientArea::keyPressEvent(QKeyEvent* event) {
  if (!ScrollFor(*event)) {
    QAbstractScrollArea::keyPressEvent(event);
  }
}

bool TClientArea::ScrollFor(const QKeyEvent& key) {
  QScrollBar& across = *horizontalScrollBar();
  QScrollBar& down = *verticalScrollBar();
  const struct {
    QKeySequence::StandardKey keys;
    QScrollBar* bar;
    QAbstractSlider::SliderAction action;
    QScrollBar* also;  // a second bar that moves the same way, for the corners
  } scrolls[] = {
      {QKeySequence::MoveToPreviousLine, &down, QAbstractSlider::SliderSingleStepSub, nullptr},
      {QKeySequence::MoveToNextLine, &down, QAbstractSlider::SliderSingleStepAdd, nullptr},
      {QKeySequence::MoveToPreviousChar, &across, QAbstractSlider::SliderSingleStepSub, nullptr},
      {QKeySequence::MoveToNextChar, &across, QAbstractSlider::SliderSingleStepAdd, nullptr},
      {QKeySequence::MoveToPreviousPage, &down, QAbstractSlider::SliderPageStepSub, nullptr},
      {QKeySequence::MoveToNextPage, &down, QAbstractSlider::SliderPageStepAdd, nullptr},
      {QKeySequence::MoveToStartOfLine, &across, QAbstractSlider::SliderToMinimum, nullptr},
      {QKeySequence::MoveToEndOfLine, &across, QAbstractSlider::SliderToMaximum, nullptr},
      {QKeySequence::MoveToStartOfDocument, &across, QAbstractSlider::SliderToMinimum, &down},
      {QKeySequence::MoveToEndOfDocument, &across, QAbstractSlider::SliderToMaximum, &down},
  };
  for (const auto& scroll : scrolls) {
    if (key.matches(scroll.keys)) {
      scroll.bar->triggerAction(scroll.action);
      if (scroll.also != nullptr) {
        scroll.also->triggerAction(scroll.action);
      }
      return true;
    }
  }
  return false;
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
