// Runs the window tests on Qt's offscreen platform, in a home folder of their
// own, so that no desktop setting or earlier run changes what they see. The
// platform is given screens of its own: the usual one, where the window
// starts, and beside it a small and a large one (see test_screens.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>

#include "app/application.h"
#include "file_bytes.h"
#include "temp_dir.h"
#include "test_screens.h"

namespace {

// The offscreen platform says so whenever a window asks for something only a
// real screen has; those lines only hide the test output that matters.
QtMessageHandler standard_handler = nullptr;

void QuietOffscreenNotes(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (!text.startsWith(QLatin1String("This plugin does not support"))) {
    standard_handler(type, context, text);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const tolvane::test::TempDir home;
  setenv("HOME", home.path().c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home.path() + "/.config").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
  const std::string screens = home.File("screens.json");
  tolvane::test::WriteFile(screens, tolvane::test::OffscreenScreensConfig());
  setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + screens).c_str(), 1);
  unsetenv("QT_QPA_PLATFORMTHEME");
  unsetenv("QT_STYLE_OVERRIDE");
  QDir::setCurrent(QString::fromStdString(home.path()));

  standard_handler = qInstallMessageHandler(QuietOffscreenNotes);
  QApplication application(argc, argv);
  tolvane::ConfigureApplication(application);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
