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
    if (size.isValid() && (size.width() > kSide || size.height() > kSide)) {
      reader.setScaledSize(size.scaled(kSide, kSide, Qt::KeepAspectRatio));
    }
    image = reader.read();
  }
  if (image.isNull()) {
    setPixmap(QPixmap());
    setText(tr("No preview"));
    return;
  }
  setPixmap(QPixmap::fromImage(image.scaled(QSize(kSide, kSide).boundedTo(image.size()),
                                            Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace tolvane
