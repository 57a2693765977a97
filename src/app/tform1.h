#pragma once

#include <QWidget>

#include "app/file_dialog.h"
#include "app/save_picture_dialog.h"

class QPushButton;

namespace tolvane {

class TClientArea;
class TImageView;

// The main window: an "Open ..." button and, under it, the picture, which a
// double click saves. The client area scrolls when the picture outgrows it.
class TForm1 final : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);

  TImageView* Image1;
  TOpenDialog OpenDialog1;
  QPushButton* Button1;
  TSavePictureDialog SavePictureDialog1;

  // Lets tests and benchmarks reach the scrolling client area.
  TClientArea* ClientArea() const { return client_area_; }

  void Button1Click();
  void Image1DblClick();

 protected:
  bool event(QEvent* event) override;

 private:
  void KeepDesignOuterSize();
  void DrawNow();

  TClientArea* client_area_;
  QMargins frame_taken_off_;  // the window frame last allowed for in the size
};

}  // namespace tolvane
