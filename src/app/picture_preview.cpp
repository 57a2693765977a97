#include "app/picture_preview.h"

#include <QFileInfo>
#include <QImageReader>
#include <QPixmap>

namespace tolvane {

PicturePreview::PicturePreview(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("picturePreview"));
  setFixedSize(kSide, kSide);
  setAlignment(Qt::AlignCenter);
  setFrameShape(QFrame::StyledPanel);
  setWordWrap(true);
  ShowFile(QString());
}

void PicturePreview::ShowFile(const QString& path) {
  QImage image;
  if (QFileInfo(path).isFile()) {
    QImageReader reader(path);
    // Reads the picture already scaled where the format can, so that a huge
    // file does not cost its full size to preview.
    const QSize size = reader.size();
    if (size.isValid()) {
      reader.setScaledSize(ShownSizeFor(size));
    }
    image = reader.read();
  }
  if (image.isNull()) {
    setPixmap(QPixmap());
    setText(tr("No preview"));
    return;
  }
  const QSize shown = ShownSizeFor(image.size());
  if (image.size() != shown) {
    image = image.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  setPixmap(QPixmap::fromImage(image));
}

QSize PicturePreview::ShownSizeFor(const QSize& size) {
  if (size.width() <= kSide && size.height() <= kSide) {
    return size;
  }
  // A very wide or tall picture would round to nothing across.
  return size.scaled(kSide, kSide, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

}  // namespace tolvane
