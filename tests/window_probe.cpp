// A window program of the tests' own, for what needs a process of its own:
// screens laid out otherwise, another scale, another language. The test
// that runs it gives the platform in QT_QPA_PLATFORM and reads what it
// prints, one finding a line.
//   window_probe place     the main window's frame and the screen it is on
//   window_probe preview   the Save dialog's preview pane, as drawn
//   window_probe texts     the texts of the Open dialog and of the window
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtMath>
#include <cstdio>

#include "app/application.h"
#include "app/image_view.h"
#include "app/picture_preview.h"
#include "app/tform1.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

void Say(const QString& line) {
  std::printf("%s\n", line.toUtf8().constData());
}

int Place() {
  TForm1 form;
  form.show();
  if (!QTest::qWaitForWindowExposed(&form)) {
    return 2;
  }
  const QRect frame = form.frameGeometry();
  Say(QStringLiteral("frame %1 %2 %3 %4")
          .arg(frame.x())
          .arg(frame.y())
          .arg(frame.width())
          .arg(frame.height()));
  Say(QStringLiteral("screen %1").arg(form.screen()->name()));
  return 0;
}

// Says, for each edge of the Save dialog's preview pane, whether a line of
// device pixels along it, within the pane's outermost logical pixel, is
// drawn in a colour other than the dialog's own all along.
int Preview(const QString& shot) {
  TForm1 form;
  form.show();
  QTimer::singleShot(0, [&shot] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    auto* preview = dialog != nullptr ? dialog->findChild<PicturePreview*>() : nullptr;
    if (preview == nullptr || !QTest::qWaitForWindowExposed(dialog)) {
      QCoreApplication::exit(3);
      return;
    }
    const QImage drawn = dialog->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!shot.isEmpty()) {
      drawn.save(shot);
    }
    const qreal scale = drawn.devicePixelRatio();
    const QRect logical(preview->mapTo(dialog, QPoint(0, 0)), preview->size());
    // The device pixels that the pane covers whole.
    const QRect pane(QPoint(qCeil(logical.left() * scale), qCeil(logical.top() * scale)),
                     QPoint(qFloor((logical.right() + 1) * scale) - 1,
                            qFloor((logical.bottom() + 1) * scale) - 1));
    const QRgb background = dialog->palette().color(QPalette::Window).rgb();
    const int band = qCeil(scale);
    const auto edge_drawn = [&](QPoint outermost, QPoint inwards, QPoint along, int count) {
      for (int line = 0; line < band; ++line) {
        bool whole = true;
        for (int i = 0; i < count && whole; ++i) {
          whole = drawn.pixel(outermost + line * inwards + i * along) != background;
        }
        if (whole) {
          return true;
        }
      }
      return false;
    };
    // Short of the corners, which styles may round off.
    const int margin = 2 * band;
    const int across = pane.width() - 2 * margin, down = pane.height() - 2 * margin;
    Say(QStringLiteral("scale %1").arg(scale));
    Say(QStringLiteral("top %1").arg(
        edge_drawn(pane.topLeft() + QPoint(margin, 0), {0, 1}, {1, 0}, across)));
    Say(QStringLiteral("bottom %1")
            .arg(edge_drawn(pane.bottomLeft() + QPoint(margin, 0), {0, -1}, {1, 0}, across)));
    Say(QStringLiteral("left %1").arg(
        edge_drawn(pane.topLeft() + QPoint(0, margin), {1, 0}, {0, 1}, down)));
    Say(QStringLiteral("right %1")
            .arg(edge_drawn(pane.topRight() + QPoint(0, margin), {-1, 0}, {0, 1}, down)));
    dialog->reject();
  });
  form.Image1DblClick();
  return 0;
}

int Texts() {
  TForm1 form;
  form.show();
  Say(QStringLiteral("button %1").arg(form.Button1->text()));
  Say(QStringLiteral("caption %1").arg(form.windowTitle()));
  Say(QStringLiteral("hint %1").arg(form.Image1->toolTip()));
  PicturePreview preview;
  Say(QStringLiteral("preview %1").arg(preview.text()));
  QTimer::singleShot(0, [] {
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr) {
      QCoreApplication::exit(3);
      return;
    }
    Say(QStringLiteral("title %1").arg(dialog->windowTitle()));
    Say(QStringLiteral("look-in %1")
            .arg(dialog->findChild<QLabel*>(QStringLiteral("lookInLabel"))->text()));
    Say(QStringLiteral("type %1").arg(
        dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText()));
    const auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    Say(QStringLiteral("cancel %1").arg(buttons->button(QDialogButtonBox::Cancel)->text()));
    dialog->reject();
  });
  form.Button1->click();
  return 0;
}

}  // namespace
}  // namespace tolvane

int main(int argc, char** argv) {
  const tolvane::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  unsetenv("QT_STYLE_OVERRIDE");
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  const QString what = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  if (what == QLatin1String("place")) {
    return tolvane::Place();
  }
  if (what == QLatin1String("preview")) {
    return tolvane::Preview(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString());
  }
  if (what == QLatin1String("texts")) {
    return tolvane::Texts();
  }
  return 64;
}
