#include <gtest/gtest.h>

#include <QMessageBox>

#include "app/error_box.h"
#include "app/guarded_call.h"
#include "base/error.h"
#include "modal_driver.h"

namespace tolvane {
namespace {

TEST(ErrorBoxTest, PeriodIsAddedOnlyAfterCharactersThatSortAfterIt) {
  const struct {
    const char* message;
    const char* shown;
  } cases[] = {
      {"Cannot create file C:\\x\\y.bmp", "Cannot create file C:\\x\\y.bmp."},
      {"Stream write error", "Stream write error."},
      {"Already ends.", "Already ends."},
      {"Ends in a space ", "Ends in a space "},
      {"Ends in a bang!", "Ends in a bang!"},
      {"Ends in a dash-", "Ends in a dash-"},
      {"Ends in a slash/", "Ends in a slash/."},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WithFinalPeriod(QString::fromLatin1(c.message)), QString::fromLatin1(c.shown));
  }
  EXPECT_EQ(WithFinalPeriod(QStringLiteral("Größe")), QStringLiteral("Größe."));
}

TEST(ErrorBoxTest, TitleComesFromTheProgramFileName) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {{"/usr/bin/tolvane", "Tolvane"},
               {"/opt/TOLVANE.bin.old", "Tolvane"},
               {"window_tests", "Window_tests"},
               {"/x/.hidden", ""}};
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationTitle(QString::fromLatin1(c.path)), QString::fromLatin1(c.title));
  }
}

TEST(ErrorBoxTest, HandlerFailuresAreShownAndGoNoFurther) {
  test::SeenBox seen;
  test::CloseMessageBox(seen);
  GuardedCall([] { throw Error("Stream write error"); });
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "Stream write error.");
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
}

TEST(ErrorBoxTest, FailureThatEscapesIsShownAndTheProgramStillEndsWithZero) {
  test::SeenBox seen;
  test::CloseMessageBox(seen);
  EXPECT_EQ(RunGuarded([] { throw 42; }), 0);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "");

  test::CloseMessageBox(seen);
  EXPECT_EQ(RunGuarded([] { throw Error("Out of system resources"); }), 0);
  EXPECT_EQ(seen.text, "Out of system resources.");
}

}  // namespace
}  // namespace tolvane
