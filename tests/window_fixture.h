#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPushButton>
#include <QTest>

#include "app/client_area.h"
#include "app/form1_design.h"
#include "app/image_view.h"
#include "app/tform1.h"
#include "file_bytes.h"
#include "modal_driver.h"
#include "ras_builders.h"
#include "temp_dir.h"
#include "test_screens.h"

namespace tolvane::test {

const QString kCaptionPrefix = QString::fromLatin1(design::kCaptionPrefix);

// The test picture as the screen shows it: each field widened to 8 bits.
const std::vector<QRgb> kTestColours = {
    qRgb(255, 0, 0),   qRgb(0, 255, 0),     qRgb(0, 0, 255),  // top row
    qRgb(16, 69, 165), qRgb(255, 255, 255), qRgb(8, 8, 8),    // bottom row
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() {
    form_.show();
    form_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&form_));
  }

  // Puts the window on that screen, as far from its corner as the design
  // puts it on the usual one, and makes it the active window again.
  QScreen* MoveToScreen(const TestScreen& screen) {
    form_.move(screen.geometry.topLeft() + design::kFormPosition);
    form_.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&form_));
    QScreen* shown_on = ScreenNamed(screen.name);
    EXPECT_NE(shown_on, nullptr) << screen.name;
    EXPECT_EQ(form_.screen(), shown_on) << screen.name;
    return shown_on;
  }

  QString Path(const std::string& name) const { return QString::fromStdString(dir_.File(name)); }

  QString WriteRas(const std::string& name, std::uint16_t width, std::uint16_t height,
                   const std::vector<std::uint16_t>& pixels) {
    WriteFile(dir_.File(name), MakeRas(width, 1, height, pixels));
    return Path(name);
  }

  QString WriteTestPicture() {
    return WriteRas("picture.ras", kTestWidth, kTestHeight, TestPixels());
  }

  void ClickOpen() { QTest::mouseClick(form_.Button1, Qt::LeftButton); }
  void DoubleClickPicture() { QTest::mouseDClick(form_.Image1, Qt::LeftButton, {}, QPoint(0, 0)); }

  void Open(const QString& path) {
    ConfirmFileDialog(path);
    ClickOpen();
    QCoreApplication::processEvents();  // lets the scroll bars follow
  }

  void SaveAs(const QString& path) {
    ConfirmFileDialog(path);
    DoubleClickPicture();
  }

  // The pixels the view shows.
  QImage Shown() { return form_.Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }

  TempDir dir_;
  TForm1 form_;
};

}  // namespace tolvane::test
