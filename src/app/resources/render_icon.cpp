// Build-time tool: renders the window's 32 x 32 XPM icon, the one drawing
// that every icon of the program comes from, for the icon theme.
//   render_icon ICON.xpm SIZE OUT.png   a square PNG of SIZE pixels
//   render_icon --svg ICON.xpm OUT.svg  the scalable icon
// The PNG gives each of its pixels the mean of the drawing's area that it
// covers, so that a whole multiple of the drawing's size draws each of its
// pixels as a sharp block and the drawing's own size is the drawing itself.
// The SVG draws each pixel as a square, the squares of one colour in one path.

#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace {

QImage ReadIcon(const char* path) {
  QImageReader reader(QString::fromLocal8Bit(path), "xpm");
  const QImage icon = reader.read();
  if (icon.isNull()) {
    std::fprintf(stderr, "render_icon: %s: %s\n", path,
                 reader.errorString().toLocal8Bit().constData());
    std::exit(1);
  }
  if (icon.width() != icon.height()) {
    std::fprintf(stderr, "render_icon: %s is %dx%d, not square\n", path, icon.width(),
                 icon.height());
    std::exit(1);
  }
  return icon.convertToFormat(QImage::Format_ARGB32);
}

// How much of the drawing's pixel `i` the span [from, to) covers, in
// drawing pixels.
double Overlap(int i, double from, double to) {
  return std::max(0.0, std::min<double>(i + 1, to) - std::max<double>(i, from));
}

QImage Render(const QImage& icon, int size) {
  const int n = icon.width();
  const double scale = static_cast<double>(n) / size;
  QImage out(size, size, QImage::Format_ARGB32);
  for (int oy = 0; oy < size; ++oy) {
    const double top = oy * scale, bottom = (oy + 1) * scale;
    for (int ox = 0; ox < size; ++ox) {
      const double left = ox * scale, right = (ox + 1) * scale;
      // Colours weighted by their alpha, so that a transparent pixel adds
      // no colour of its own to an edge.
      double a = 0, r = 0, g = 0, b = 0;
      for (int y = static_cast<int>(top); y < n && y < bottom; ++y) {
        for (int x = static_cast<int>(left); x < n && x < right; ++x) {
          const double weight = Overlap(x, left, right) * Overlap(y, top, bottom);
          const QRgb pixel = icon.pixel(x, y);
          const double alpha = weight * qAlpha(pixel);
          a += alpha;
          r += alpha * qRed(pixel);
          g += alpha * qGreen(pixel);
          b += alpha * qBlue(pixel);
        }
      }
      const double area = scale * scale;
      const auto channel = [&](double sum) {
        return a > 0 ? std::clamp(static_cast<int>(sum / a + 0.5), 0, 255) : 0;
      };
      out.setPixel(ox, oy,
                   qRgba(channel(r), channel(g), channel(b),
                         std::clamp(static_cast<int>(a / area + 0.5), 0, 255)));
    }
  }
  return out;
}

QString Svg(const QImage& icon) {
  const int n = icon.width();
  std::map<QRgb, QString> paths;  // by colour, so the output is the same each time
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n;) {
      const QRgb pixel = icon.pixel(x, y);
      int end = x + 1;
      while (end < n && icon.pixel(end, y) == pixel) {
        ++end;
      }
      if (qAlpha(pixel) != 0) {
        paths[pixel] += QStringLiteral("M%1 %2h%3v1h-%3z").arg(x).arg(y).arg(end - x);
      }
      x = end;
    }
  }
  QString svg;
  QTextStream text(&svg);
  text << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << n << "\" height=\"" << n
       << "\" viewBox=\"0 0 " << n << ' ' << n << "\" shape-rendering=\"crispEdges\">\n";
  for (const auto& [pixel, path] : paths) {
    text << "  <path fill=\"" << QColor(pixel).name() << "\"";
    if (qAlpha(pixel) != 255) {
      text << " fill-opacity=\"" << QString::number(qAlpha(pixel) / 255.0, 'f', 3) << "\"";
    }
    text << " d=\"" << path << "\"/>\n";
  }
  text << "</svg>\n";
  return svg;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && QString::fromLocal8Bit(argv[1]) == QStringLiteral("--svg")) {
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(Svg(ReadIcon(argv[2])).toUtf8()) < 0 || !file.flush()) {
      std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr,
                 "usage: render_icon ICON.xpm SIZE OUT.png\n"
                 "       render_icon --svg ICON.xpm OUT.svg\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0 || size > 4096) {
    std::fprintf(stderr, "render_icon: %s is not a size from 1 to 4096\n", argv[2]);
    return 2;
  }
  if (!Render(ReadIcon(argv[1]), size).save(QString::fromLocal8Bit(argv[3]), "png")) {
    std::fprintf(stderr, "render_icon: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
