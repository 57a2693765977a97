// The window in a process of its own (tests/window_probe.cpp): on screens
// laid out otherwise than the suite's, at a fractional scale, in another
// language.
#include <gtest/gtest.h>

#include <QDir>
#include <QLibraryInfo>
#include <QProcessEnvironment>
#include <QStringList>
#include <map>
#include <string>
#include <vector>

#include "app/screen_room.h"
#include "file_bytes.h"
#include "temp_dir.h"
#include "test_screens.h"
#include "window_child.h"

namespace tolvane {
namespace {

using test::TestScreen;

// What the probe printed, by the first word of each line.
std::map<QString, QString> Findings(const test::ChildOutcome& outcome) {
  std::map<QString, QString> findings;
  for (const QString& line : outcome.out.split(u'\n', Qt::SkipEmptyParts)) {
    const qsizetype space = line.indexOf(u' ');
    // Only the first space splits, so "frame 226 115 324 374" becomes "frame" with "226 115 324
    // 374". Without a space, indexOf gives -1, for which left() returns the whole line: a key with
    // an empty value. A first word that repeats keeps its last value.
    findings[line.left(space)] = space < 0 ? QString() : line.mid(space + 1);
  }
  return findings;
}

class WindowProcessTest : public ::testing::Test {
 protected:
  // Runs the probe on the offscreen platform with `screens`, the suite's
  // own where none are given.
  std::map<QString, QString> Probe(const QString& what, const std::vector<TestScreen>& screens = {},
                                   const QStringList& settings = {}) {
    const std::string config = dir_.File("screens.json");
    test::WriteFile(config, screens.empty() ? test::OffscreenScreensConfig()
                                            : test::OffscreenScreensConfig(screens));
    QProcessEnvironment environment = test::WithoutDisplay();
    // Taken out so that the language and scale of the machine running the suite do not reach the
    // probe. This has to come before the settings are put in, or it would remove those as well.
    for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES", "QT_SCALE_FACTOR"}) {
      environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                       QStringLiteral("offscreen:configfile=") + QString::fromStdString(config));
    // Split at the first '=', the value being all that follows, so a value may hold further '='
    // signs.
    for (const QString& setting : settings) {
      environment.insert(setting.section(u'=', 0, 0), setting.section(u'=', 1));
    }
    const test::ChildOutcome outcome =
        test::RunChild(QStringLiteral(WINDOW_PROBE_PATH), {what}, environment);
    // An EXPECT, since an ASSERT cannot be used in a function that returns a value. After a
    // failure the caller still gets whatever was printed.
    EXPECT_TRUE(outcome.finished && !outcome.crashed && outcome.exit_code == 0)
        << what.toStdString() << " ended with " << outcome.exit_code << ": "
        << outcome.err.toStdString();
    return Findings(outcome);
  }

  test::TempDir dir_;
};

TEST(WindowPlacementTest, DesignPlaceUnlessItIsOffTheScreens) {
  // The design covers x 226 to 549 and y 115 to 488. Across two screens that meet at x = 400, 174
  // columns lie on the left one and 150 on the right, so it moves left to 400 - 324 = 76. On none,
  // the first screen is 450 away across and the second 511 down, so x becomes 1000 and y stays.
  const QRect design(226, 115, 324, 374);
  const struct {
    const char* what;
    QList<QRect> rooms;
    QPoint placed;
  } cases[] = {
      {"within the one screen", {{0, 0, 800, 600}}, {226, 115}},
      {"within the second screen", {{0, 0, 200, 200}, {200, 0, 1000, 1000}}, {226, 115}},
      {"above the screen's top", {{0, 176, 1280, 1024}, {1280, 0, 1920, 1200}}, {226, 176}},
      {"across two: into the one it overlaps most",
       {{0, 0, 400, 1000}, {400, 0, 1000, 1000}},
       {76, 115}},
      {"past the bottom right", {{0, 0, 500, 400}}, {176, 26}},
      {"on none: into the nearest", {{1000, 0, 800, 600}, {0, 1000, 800, 600}}, {1000, 115}},
      {"on none, the other nearest", {{1000, 900, 800, 600}, {0, 600, 800, 600}}, {226, 600}},
      {"larger than the screen: its top-left corner shows", {{0, 300, 300, 300}}, {0, 300}},
      {"no screens", {}, {226, 115}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PlacedOnScreens(design, c.rooms), c.placed) << c.what;
  }
}

TEST_F(WindowProcessTest, WindowOpensWithinAScreenOfTheLayout) {
  const struct {
    const char* what;
    std::vector<TestScreen> screens;
    const char* frame;
    const char* screen;
  } cases[] = {
      {"the suite's screens", {}, "226 115 324 374", "1-usual"},
      // The left monitor lower than the right one, its top below the design's.
      {"offset monitors",
       {{"1-left", {0, 176, 1280, 1024}}, {"2-right", {1280, 0, 1920, 1200}}},
       "226 176 324 374",
       "1-left"},
      {"no screen at the design's place",
       {{"1-far", {1000, 0, 800, 600}}, {"2-farther", {0, 1000, 800, 600}}},
       "1000 115 324 374",
       "1-far"},
  };
  for (const auto& c : cases) {
    // Not const, since operator[] adds a missing key. A finding the probe did not print thus reads
    // as an empty text and fails its comparison.
    std::map<QString, QString> found = Probe(QStringLiteral("place"), c.screens);
    EXPECT_EQ(found["frame"].toStdString(), c.frame) << c.what;
    EXPECT_EQ(found["screen"].toStdString(), c.screen) << c.what;
  }
}

TEST_F(WindowProcessTest, PreviewFrameShowsAllFourEdgesAtFractionalScales) {
  for (const char* scale : {"1", "1.25", "1.5", "1.75", "2"}) {
    std::map<QString, QString> found =
        Probe(QStringLiteral("preview"), {}, {QStringLiteral("QT_SCALE_FACTOR=") + scale});
    // Shows that the setting took effect; otherwise the edges would be checked at scale 1 each
    // time.
    EXPECT_EQ(found["scale"].toStdString(), scale);
    for (const char* edge : {"top", "bottom", "left", "right"}) {
      EXPECT_EQ(found[edge], "1") << edge << " edge at scale " << scale;
    }
  }
}

TEST_F(WindowProcessTest, QtsOwnTextsFollowTheLanguageAndTheProgramsStayEnglish) {
  const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!QDir(translations).exists(QStringLiteral("qtbase_de.qm"))) {
    GTEST_SKIP() << "no German translation of Qt in " << translations.toStdString()
                 << " (qt6-translations-l10n)";
  }
  std::map<QString, QString> english = Probe(QStringLiteral("texts"));
  EXPECT_EQ(english["look-in"], "Look in:");
  EXPECT_EQ(english["cancel"], "Cancel");
  // One variable at a time, as Probe removes the others: each has to be enough to choose German.
  for (const char* setting : {"LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LANGUAGE=de"}) {
    SCOPED_TRACE(setting);
    std::map<QString, QString> found =
        Probe(QStringLiteral("texts"), {}, {QString::fromLatin1(setting)});
    EXPECT_EQ(found["look-in"], "Suchen in:");
    EXPECT_EQ(found["cancel"], "Abbrechen");
    // The literal is in two pieces because a hex escape takes in the hex digits after it: the f's
    // of "ffnen" would become part of \x96.
    EXPECT_EQ(found["title"], QString::fromUtf8("\xC3\x96"
                                                "ffnen"));
    // Compared with the English run here; the wording itself is checked once, after the loop.
    for (const char* own : {"button", "caption", "hint", "preview", "type"}) {
      EXPECT_EQ(found[own], english[own]) << own;
    }
  }
  EXPECT_EQ(english["button"], "Open ...");
  EXPECT_EQ(english["caption"], "Tolvane 1.0");
  EXPECT_EQ(english["hint"], "Double click to save the picture");
  EXPECT_EQ(english["preview"], "No preview");
  EXPECT_EQ(english["type"], "KX ras files (*.ras)");
}

}  // namespace
}  // namespace tolvane
