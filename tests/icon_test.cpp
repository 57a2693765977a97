// The desktop's icons, rendered by the build from the window's XPM icon.

#include <QImage>
#include <cstdlib>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "temp_dir.h"

namespace tolvane::test {
namespace {

QImage Drawing() {
  return QImage(ICON_XPM, "XPM").convertToFormat(QImage::Format_ARGB32);
}

QImage Icon(int size) {
  const std::string name = std::to_string(size) + "x" + std::to_string(size);
  return QImage(QString::fromStdString(std::string(ICON_ROOT) + "/" + name + "/apps/tolvane.png"),
                "PNG")
      .convertToFormat(QImage::Format_ARGB32);
}

TEST(Icons, TheWindowIconIsTheDesignedOne) {
  const QImage drawing = Drawing();
  ASSERT_EQ(drawing.size(), QSize(32, 32));
  std::set<QRgb> colours;
  for (int y = 0; y < drawing.height(); ++y) {
    for (int x = 0; x < drawing.width(); ++x) {
      colours.insert(drawing.pixel(x, y));
    }
  }
  EXPECT_LE(colours.size(), 16u);
}

class IconAt : public testing::TestWithParam<int> {};

// Each size is there; a whole multiple of the drawing shows each of its
// pixels as a block, the drawing's own size being the drawing itself.
TEST_P(IconAt, HasItsSizeAndTheDrawing) {
  const int size = GetParam();
  const QImage drawing = Drawing();
  const QImage icon = Icon(size);
  ASSERT_EQ(icon.size(), QSize(size, size));
  if (size % drawing.width() == 0) {
    EXPECT_EQ(icon, drawing.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
  } else {
    // Smaller or between multiples: corners stay as clear as the drawing's
    // and the middle as opaque.
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(icon.pixel(size / 2, size / 2)), 255);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, IconAt, testing::Values(16, 24, 32, 48, 64, 128, 256));

// The scalable icon, drawn at the drawing's size and at three times it, is
// the drawing.
TEST(Icons, TheScalableIconIsTheDrawing) {
  const std::string rsvg = RSVG_CONVERT;
  if (rsvg.empty()) {
    GTEST_SKIP() << "rsvg-convert (librsvg2-bin) is not installed to draw the SVG";
  }
  TempDir dir;
  const QImage drawing = Drawing();
  for (const int size : {32, 96}) {
    const std::string png = dir.File(std::to_string(size) + ".png");
    const std::string command = rsvg + " -w " + std::to_string(size) + " -h " +
                                std::to_string(size) + " -o '" + png +
                                "' '" ICON_ROOT "/scalable/apps/tolvane.svg'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const QImage drawn =
        QImage(QString::fromStdString(png), "PNG").convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(drawn, drawing.scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation))
        << size;
  }
}

}  // namespace
}  // namespace tolvane::test
