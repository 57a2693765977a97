#pragma once

#include <QLabel>

namespace tolvane {

// A small pane that shows the picture in a file, scaled down to fit, or
// says that there is nothing to show.
class PicturePreview final : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kSide = 160;

  explicit PicturePreview(QWidget* parent = nullptr);

  void ShowFile(const QString& path);

  // The size a picture is shown at: scaled down, keeping its shape, to fit
  // the pane, but never less than a pixel across.
  static QSize ShownSizeFor(const QSize& size);
};

}  // namespace tolvane
