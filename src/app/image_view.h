#pragma once

#include <QWidget>
#include <cstdint>
#include <memory>

#include "bitmap/bitmap565.h"

namespace tolvane {

// Shows a Bitmap565 at its natural size from its top-left corner and reports
// double clicks. Its picture slot is empty until Picture() is first asked for.
class TImageView final : public QWidget {
  Q_OBJECT

 public:
  explicit TImageView(QWidget* parent = nullptr);

  bool HasPicture() const { return picture_ != nullptr; }
  // The bitmap in the slot, put there empty at the first call.
  Bitmap565& Picture();
  // Takes over `bitmap` as the picture and fits the view to it.
  void ShowPicture(Bitmap565&& bitmap);
  // Lets the picture's pixels go before a new one is read: the slot keeps an
  // empty bitmap, the view its size, and it shows nothing.
  void ReleasePicture();

  // How many pixels painting has converted so far: a repaint or a scroll
  // should cost only what it exposes.
  std::uint64_t ConvertedPixels() const { return converted_pixels_; }

  // Larger pictures show only as far as a widget can reach.
  static QSize ViewSizeFor(const Bitmap565& bitmap);

 Q_SIGNALS:
  void DoubleClicked();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  std::unique_ptr<Bitmap565> picture_;
  std::uint64_t converted_pixels_ = 0;
};

}  // namespace tolvane
