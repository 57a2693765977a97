#include "app/picture_preview.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>
#include <QResizeEvent>
#include <algorithm>

namespace tolvane {

PicturePreview::PicturePreview(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("picturePreview"));
  setFrameShape(QFrame::StyledPanel);
  setFixedSize(kSide + 2 * frameWidth(), kSide + 2 * frameWidth());
  setAlignment(Qt::AlignCenter);
  setWordWrap(true);
  ShowFile(QString());
}

void PicturePreview::SetRoomAcross(int pixels) {
  setFixedWidth(std::clamp(pixels, kNarrowestSide, kSide) + 2 * frameWidth());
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
