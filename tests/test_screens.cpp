/*
 * Writes the JSON screen list that Qt's offscreen platform reads, and finds a running
 * application's screens by name. ScreenNamed compares against the names Qt reports, so it needs a
 * QGuiApplication to exist first.
 */
#include "test_screens.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tolvane::test {

Bytes OffscreenScreensConfig() {
  return OffscreenScreensConfig({kUsualScreen, kSmallScreen, kLargeScreen, kNarrowScreen});
}

Bytes OffscreenScreensConfig(const std::vector<TestScreen>& shown) {
  QJsonArray screens;
  for (const TestScreen& screen : shown) {
    // A logical DPI equal to its base and a ratio of 1 leave sizes unscaled, so the geometry given
    // is in real pixels.
    screens.append(QJsonObject{{"name", screen.name},
                               {"x", screen.geometry.x()},
                               {"y", screen.geometry.y()},
                               {"width", screen.geometry.width()},
                               {"height", screen.geometry.height()},
                               {"logicalDpi", 96},
                               {"logicalBaseDpi", 96},
                               {"dpr", 1}});
  }
  const QByteArray json = QJsonDocument(QJsonObject{{"screens", screens}}).toJson();
  return Bytes(json.begin(), json.end());
}

QScreen* ScreenNamed(const char* name) {
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen->name() == QLatin1String(name)) {
      return screen;
    }
  }
  return nullptr;
}

}  // namespace tolvane::test
