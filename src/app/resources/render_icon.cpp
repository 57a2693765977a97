// Build-time tool: writes the window's XPM icon as a square PNG for the icon
// theme, each source pixel drawn as a block of whole pixels so the drawing
// stays sharp. Usage: render_icon ICON.xpm SIZE OUT.png

#include <QImage>
#include <QImageReader>
#include <QString>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_icon ICON.xpm SIZE OUT.png\n");
    return 2;
  }
  QImageReader reader(QString::fromLocal8Bit(argv[1]), "xpm");
  const QImage icon = reader.read();
  if (icon.isNull()) {
    std::fprintf(stderr, "render_icon: %s: %s\n", argv[1],
                 reader.errorString().toLocal8Bit().constData());
    return 1;
  }
  const int size = std::atoi(argv[2]);
  if (icon.width() != icon.height() || size <= 0 || size % icon.width() != 0) {
    std::fprintf(stderr, "render_icon: %s is %dx%d, which does not scale to %s by whole pixels\n",
                 argv[1], icon.width(), icon.height(), argv[2]);
    return 1;
  }
  const QImage scaled = icon.convertToFormat(QImage::Format_ARGB32)
                            .scaled(size, size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  if (!scaled.save(QString::fromLocal8Bit(argv[3]), "png")) {
    std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
