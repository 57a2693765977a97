#pragma once

#include <QLabel>

namespace tolvane {

// A small pane that shows the picture in a file, scaled down to fit, or
// says that there is nothing to show.
class PicturePreview final : public QLabel {
  Q_OBJECT

 public:
  // The room for the picture: kSide square, or as narrow as kNarrowestSide
  // where the pane must give up width.
  static constexpr int kSide = 160;
  static constexpr int kNarrowestSide = 64;

  explicit PicturePreview(QWidget* parent = nullptr);

  void ShowFile(const QString& path);
  // Makes the room for the picture this wide, within the limits above.
  void SetRoomAcross(int pixels);

  // The size a picture is shown at: scaled down, keeping its shape, to fit
  // the room, but never less than a pixel across.
  static QSize ShownSizeFor(const QSize& size, const QSize& room);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void ShowShownFile();
  void DrawFrame();

  int frame_ = 0;  // the frame's width, each side, as the style draws it
  QString path_;
};

}  // namespace tolvane
