#include "app/image_view.h"

#include <QHelpEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <algorithm>

#include "app/form1_design.h"
#include "bitmap/rgb565_widening.h"

namespace tolvane {

TImageView::TImageView(QWidget* parent) : QWidget(parent) {
  // Opaque wherever there is a picture; where there is none the parent's
  // background shows, so the view does not fill its own.
  setAttribute(Qt::WA_NoSystemBackground);
}

Bitmap565& TImageView::Picture() {
  if (!picture_) {
    picture_ = std::make_unique<Bitmap565>();
  }
  return *picture_;
}

void TImageView::ShowPicture(Bitmap565&& bitmap) {
  Picture() = std::move(bitmap);
  resize(ViewSizeFor(*picture_));
  repaint();
}

void TImageView::ReleasePicture() {
  Picture() = Bitmap565();
  update();
}

QSize TImageView::ViewSizeFor(const Bitmap565& bitmap) {
  return QSize(std::min(bitmap.Width(), QWIDGETSIZE_MAX),
               std::min(bitmap.Height(), QWIDGETSIZE_MAX));
}

bool TImageView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && !toolTip().isEmpty()) {
    const auto* help = static_cast<QHelpEvent*>(event);
    QToolTip::showText(help->globalPos(), toolTip(), this, QRect(), design::kHintHideDelayMs);
    return true;
  }
  return QWidget::event(event);
}

void TImageView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The usual double click, with the left button; the others save nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    Q_EMIT DoubleClicked();
  }
}

// Converts only the exposed part, straight from the bitmap's storage, so a
// repaint costs the same whatever the size of the picture. Nothing here
// throws: a failed allocation leaves the area unpainted.
void TImageView::paintEvent(QPaintEvent* event) {
  if (!picture_ || picture_->Empty()) {
    return;
  }
  const Bitmap565& bitmap = *picture_;
  const QRect area = event->rect() & QRect(QPoint(0, 0), ViewSizeFor(bitmap));
  if (area.isEmpty()) {
    return;
  }
  QImage part(area.size(), QImage::Format_RGB32);
  if (part.isNull()) {
    return;
  }
  const std::size_t stride = bitmap.Stride();
  const std::uint8_t* bottom_row = bitmap.Data();
  for (int y = 0; y < area.height(); ++y) {
    const auto row_from_bottom = static_cast<std::size_t>(bitmap.Height() - 1 - (area.top() + y));
    const std::uint8_t* source =
        bottom_row + row_from_bottom * stride + 2 * std::size_t(area.left());
    Rgb565ToRgb32(source, reinterpret_cast<std::uint32_t*>(part.scanLine(y)),
                  static_cast<std::size_t>(area.width()));
  }
  converted_pixels_ += static_cast<std::uint64_t>(area.width()) * area.height();
  QPainter(this).drawImage(area.topLeft(), part);
}

}  // namespace tolvane
