#include "app/picture_preview.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

namespace tolvane {

PicturePreview::PicturePreview(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("picturePreview"));
  // The frame is drawn here, not by QFrame: see DrawFrame. The room it
  // takes is kept as margins.
  setFrameShape(QFrame::NoFrame);
  QStyleOptionFrame option;
  option.initFrom(this);
  option.frameShape = QFrame::StyledPanel;
  frame_ = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
  setContentsMargins(frame_, frame_, frame_, frame_);
  setFixedSize(kSide + 2 * frame_, kSide + 2 * frame_);
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  ShowFile(QString());
}

void PicturePreview::SetRoomAcross(int pixels) {
  setFixedWidth(std::clamp(pixels, kNarrowestSide, kSide) + 2 * frame_);
}

void PicturePreview::paintEvent(QPaintEvent* event) {
  QLabel::paintEvent(event);
  DrawFrame();
}

// The style draws the frame's lines on the pane's own edges. At a scale
// that puts an edge inside a device pixel (1.5 and an odd position), the
// line there is rounded to the device pixel outside the pane and is lost.
// Drawn from the first device pixel that the pane covers whole, to the
// last, every line falls on the pane.
void PicturePreview::DrawFrame() {
  QPainter painter(this);
  const QTransform to_device = painter.deviceTransform();
  const QRectF covered = to_device.mapRect(QRectF(rect()));
  const QRectF whole(
      QPointF(std::ceil(covered.left() - 1e-6), std::ceil(covered.top() - 1e-6)),
      QPointF(std::floor(covered.right() + 1e-6), std::floor(covered.bottom() + 1e-6)));
  const QRectF snapped = to_device.inverted().mapRect(whole);
  QStyleOptionFrame option;
  option.initFrom(this);
  option.rect =
      QRect(0, 0, std::max(qRound(snapped.width()), 1), std::max(qRound(snapped.height()), 1));
  // Stretched by less than a pixel, so that the far lines end at the last
  // whole device pixel too.
  painter.translate(snapped.topLeft());
  painter.scale(snapped.width() / option.rect.width(), snapped.height() / option.rect.height());
  option.frameShape = QFrame::StyledPanel;
  option.lineWidth = frame_;
  option.midLineWidth = 0;
  style()->drawControl(QStyle::CE_ShapedFrame, &option, &painter, this);
}

void PicturePreview::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  if (event->size().width() != event->oldSize().width()) {
    ShowShownFile();
  }
}

void PicturePreview::ShowFile(const QString& path) {
  path_ = path;
  ShowShownFile();
}

void PicturePreview::ShowShownFile() {
  const QSize room = contentsRect().size().boundedTo(QSize(kSide, kSide));
  QImage image;
  if (QFileInfo(path_).isFile()) {
    QImageReader reader(path_);
    // Reads the picture already scaled where the format can, so that a huge
    // file does not cost its full size to preview.
    const QSize size = reader.size();
    if (size.isValid()) {
      reader.setScaledSize(ShownSizeFor(size, room));
    }
    image = reader.read();
  }
  if (image.isNull()) {
    setPixmap(QPixmap());
    setText(tr("No preview"));
    return;
  }
  const QSize shown = ShownSizeFor(image.size(), room);
  if (image.size() != shown) {
    image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  setPixmap(QPixmap::fromImage(image));
}

QSize PicturePreview::ShownSizeFor(const QSize& size, const QSize& room) {
  if (size.width() <= room.width() && size.height() <= room.height()) {
    return size;
  }
  // A very wide or tall picture would round to nothing across.
  return size.scaled(room, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace tolvane
