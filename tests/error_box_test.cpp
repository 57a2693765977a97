#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include "app/error_box.h"
#include "app/guarded_call.h"
#include "app/message_text.h"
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
  } cases[] = {
      {"/usr/bin/tolvane", "tolvane"},      // lower case first: stays lower
      {"Tolvane.bin", "Tolvane"},           // upper case first: stays upper
      {"/opt/TOLVANE.bin.old", "Tolvane"},  // the rest lower case, up to the first "."
      {"/usr/local/bin/_TOOL", "_tool"},    // not a letter first
      {"9LIVES", "9lives"},                 // a digit first
      {"\xc3\x84RGER", "\xc3\x84rger"},     // a letter beyond ASCII first
      {"/x/.hidden", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApplicationTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
  }
}

TEST(ErrorBoxTest, WholeMessageShowsInsideTheBoxAndCopiesExactly) {
  const QString long_path = QStringLiteral("/home/user/") + QString(150, u'a') +
                            QStringLiteral("/b\u00A0c d.bmp");  // a no-break space in the name
  const struct {
    QString message;
    bool wraps;
  } cases[] = {
      {QStringLiteral("Stream write error"), false},
      {QStringLiteral("Cannot create file ") + long_path, true},
  };
  for (const auto& c : cases) {
    const QString shown = c.message + u'.';
    bool checked = false;
    test::WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->text(), shown);
      auto* text = box->findChild<MessageText*>();
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(text->isVisible());
      EXPECT_EQ(text->document()->toRawText(), shown);
      // Every line fits the text's width, and the text fits the box.
      const QTextDocument& document = *text->document();
      EXPECT_LE(document.idealWidth(), text->viewport()->width());
      EXPECT_GE(text->viewport()->height(), qCeil(document.size().height()));
      EXPECT_TRUE(box->rect().contains(QRect(text->mapTo(box, QPoint(0, 0)), text->size())));
      EXPECT_EQ(document.firstBlock().layout()->lineCount() > 1, c.wraps);
      // Selectable, and copied as it is.
      EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
      text->selectAll();
      text->copy();
      EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
      checked = true;
      box->button(QMessageBox::Ok)->click();
    });
    ShowErrorBox(c.message);
    EXPECT_TRUE(checked) << c.message.toStdString();
  }
}

TEST(ErrorBoxTest, HandlerFailuresAreShownAndGoNoFurther) {
  test::SeenBox seen;
  test::CloseMessageBox(seen);
  GuardedCall([] { throw Error("Stream write error"); });
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "Stream write error.");
  EXPECT_EQ(seen.title, "window_tests");  // this program's file name, first letter as it is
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
