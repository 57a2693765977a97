#include "app/tform1.h"

#include <QFileInfo>
#include <QIcon>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>
#include <string>
#include <utility>

#include "app/busy_command.h"
#include "app/caption_path.h"
#include "app/client_area.h"
#include "app/form1_design.h"
#include "app/guarded_call.h"
#include "app/image_view.h"
#include "app/local_path.h"
#include "app/screen_room.h"
#include "bitmap/bmp_writer.h"
#include "io/file_source.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"

namespace tolvane {
namespace {

// What screen readers call the picture area; the hint describes it.
constexpr char kImage1AccessibleName[] = "Picture";

}  // namespace

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      OpenDialog1(QString::fromLatin1(design::kOpenDialogFilter),
                  QString::fromLatin1(design::kOpenDialogDefaultExt)),
      SavePictureDialog1(QString::fromLatin1(design::kSavePictureDialogFilter),
                         QString::fromLatin1(design::kSavePictureDialogDefaultExt)) {
  setWindowTitle(QString::fromLatin1(design::kFormCaption));
  setWindowIcon(QIcon(QString::fromLatin1(design::kIconResource)));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));
  setPalette(colours);
  QFont font(QString::fromLatin1(design::kFontFamily));
  font.setPixelSize(design::kFontPixelSize);
  setFont(font);

  client_area_ = new TClientArea(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(client_area_);

  QWidget* client = client_area_->viewport();
  Image1 = new TImageView(client);
  Image1->setObjectName(QStringLiteral("Image1"));
  Image1->setGeometry(design::kImage1Geometry);
  Image1->setToolTip(QString::fromLatin1(design::kImage1Hint));
  Image1->setAccessibleName(QString::fromLatin1(kImage1AccessibleName));
  Image1->setAccessibleDescription(QString::fromLatin1(design::kImage1Hint));
  Button1 = new QPushButton(QString::fromLatin1(design::kButton1Caption), client);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(design::kButton1Geometry);
  Button1->setFocusPolicy(Qt::StrongFocus);
  // Enter and the keypad's Enter press the focused button as Space does;
  // outside a dialog a push button takes them only when it says so.
  Button1->setAutoDefault(true);
  client_area_->FitToControls();

  connect(Button1, &QPushButton::clicked, this,
          [this] { GuardedCall([this] { Button1Click(); }); });
  connect(Image1, &TImageView::DoubleClicked, this,
          [this] { GuardedCall([this] { Image1DblClick(); }); });

  // The design's place, unless that is off the screens there are.
  move(PlacedOnAScreen(QRect(design::kFormPosition, design::kFormOuterSize)));
  resize(design::kFormOuterSize);
  Button1->setFocus();
}

bool TForm1::event(QEvent* event) {
  const bool handled = QWidget::event(event);
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
      KeepDesignOuterSize();
      break;
    default:
      break;
  }
  return handled;
}

// The design gives the outer size, frame included; the window manager tells
// the frame's size only once the window is up. Until the user resizes the
// window, each news of the frame makes the window fit the design again.
void TForm1::KeepDesignOuterSize() {
  if (windowHandle() == nullptr) {
    return;
  }
  const QMargins frame = windowHandle()->frameMargins();
  const QMargins earlier = std::exchange(frame_taken_off_, frame);
  if (frame != earlier && size() == design::kFormOuterSize.shrunkBy(earlier)) {
    resize(design::kFormOuterSize.shrunkBy(frame));
  }
}

// Long work lies ahead, in which the window is not drawn: drawn now, it
// shows itself, not the closed dialog's last look, under the busy cursor.
// The window's own repaint would leave out what its controls cover.
void TForm1::DrawNow() {
  for (QWidget* part : findChildren<QWidget*>()) {
    part->update();
  }
  repaint();
}

void TForm1::Button1Click() {
  if (!OpenDialog1.Execute(this)) {
    return;
  }
  const BusyCommand busy;
  DrawNow();
  const QString file_name = OpenDialog1.FileName();
  Image1->Picture();  // from the first open on, the view holds a bitmap
  // Everything that can be found to fail before the pixels are read is
  // found while the shown picture is still there: the file, its header,
  // and the memory, which fresh storage takes only as it is written.
  const std::string path = LocalPath(file_name);
  FileSource file(path, FileSource::Kind::kRegularOnly);
  const RasHeader header = ReadRasHeader(file);
  Bitmap565 loaded;
  loaded.SetSize(header.width, header.height);
  // Only then does the shown picture go, so that one picture at a time is
  // in memory. A read that fails from here on leaves an empty view under
  // the caption of the earlier file.
  Image1->ReleasePicture();
  // A new picture is seen from its top-left corner, with the button.
  client_area_->ScrollToOrigin();
  ReadRasPixelsIntoSizedBitmap(file, header, loaded);
  Image1->ShowPicture(std::move(loaded));
  client_area_->FitToControls();
  const QString shown_name = CaptionPath(file_name, path, file);
  setWindowTitle(QString::fromLatin1(design::kCaptionPrefix) + shown_name);
  SavePictureDialog1.SetInitialDir(QFileInfo(shown_name).absolutePath());
}

void TForm1::Image1DblClick() {
  if (!SavePictureDialog1.Execute(this)) {
    return;
  }
  // An empty bitmap (after a failed first open, or a picture of height 0)
  // counts as no picture: saving it would leave an empty file.
  if (Image1->HasPicture() && !Image1->Picture().Empty()) {
    const BusyCommand busy;
    DrawNow();
    SaveBmpFile(Image1->Picture(), LocalPath(SavePictureDialog1.FileName()));
  }
}

}  // namespace tolvane
