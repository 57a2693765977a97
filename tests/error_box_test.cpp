/*
 * Checks the application's error box: the text and title it is given, what it shows, copies and
 * tells screen readers, how it closes, and how failures caught by GuardedCall and RunGuarded come
 * to be shown in it. The box is modal, so a test first sets up what is to happen once it is open,
 * with WhenModal or CloseMessageBox, and then makes the call that opens it. The checks run inside
 * that call and close the box, which lets the call return. A failed ASSERT leaves just the lambda
 * it stands in, so flags such as `checked` are tested afterwards to show that the checks ran to
 * their end.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QtMath>

#include "app/error_box.h"
#include "app/guarded_call.h"
#include "app/message_text.h"
#include "base/error.h"
#include "modal_driver.h"
#include "window_fixture.h"

namespace tolvane {
namespace {

// The last character decides, by its code: a space, "!", "-" and "." sort no later than the period
// and leave the text alone, while "/" comes right after it and gets one. An empty text stays
// empty.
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

// The title is the file name up to its first period, with everything after the first character in
// lower case: /opt/TOLVANE.bin.old gives TOLVANE, then Tolvane. A name that begins with a period
// has nothing before it, so its title is empty.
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
  // The run of 150 letters offers no place to break between words, so the text must also be able
  // to break inside one.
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
      // idealWidth is the width the laid out text really takes up; a word that could not be broken
      // would make it wider than the viewport.
      EXPECT_LE(document.idealWidth(), text->viewport()->width());
      EXPECT_GE(text->viewport()->height(), qCeil(document.size().height()));
      EXPECT_TRUE(box->rect().contains(QRect(text->mapTo(box, QPoint(0, 0)), text->size())));
      EXPECT_EQ(document.firstBlock().layout()->lineCount() > 1, c.wraps);
      // Selectable, and copied as it is.
      EXPECT_TRUE(text->textInteractionFlags() & Qt::TextSelectableByMouse);
      text->selectAll();
      text->copy();
      // A no-break space turned into an ordinary one would make the copied path name another file.
      EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
      checked = true;
      box->button(QMessageBox::Ok)->click();
    });
    ShowErrorBox(c.message);
    EXPECT_TRUE(checked) << c.message.toStdString();
  }
}

// The interfaces below `parent` with that role, however deep.
std::vector<QAccessibleInterface*> WithRole(QAccessibleInterface* parent, QAccessible::Role role) {
  // Each match comes before the matches below it, and `parent` itself is not tested. The
  // interfaces belong to Qt's accessibility cache, so the caller must not delete them.
  std::vector<QAccessibleInterface*> found;
  for (int i = 0; i < parent->childCount(); ++i) {
    QAccessibleInterface* child = parent->child(i);
    if (child->role() == role) {
      found.push_back(child);
    }
    const std::vector<QAccessibleInterface*> deeper = WithRole(child, role);
    found.insert(found.end(), deeper.begin(), deeper.end());
  }
  return found;
}

TEST(ErrorBoxTest, ScreenReadersAreGivenTheMessageAsStaticText) {
  const QString message = QStringLiteral("Cannot open file /tmp/a.ras: Permission denied");
  QStringList texts;
  bool checked = false;
  test::WhenModal([&](QWidget* modal) {
    QAccessibleInterface* box = QAccessible::queryAccessibleInterface(modal);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->role(), QAccessible::AlertMessage);
    for (QAccessibleInterface* text : WithRole(box, QAccessible::StaticText)) {
      // Hidden widgets stay in the accessibility tree and are marked invisible, so without this
      // test the message would be listed twice.
      if (!text->state().invisible) {
        texts << text->text(QAccessible::Name);
      }
    }
    QAccessibleInterface* shown =
        QAccessible::queryAccessibleInterface(modal->findChild<MessageText*>());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->role(), QAccessible::StaticText);
    checked = true;
    static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click();
  });
  ShowErrorBox(message);
  ASSERT_TRUE(checked);
  // The visible text, once: the box's own label is hidden.
  EXPECT_EQ(texts, QStringList{message + u'.'});
}

TEST(ErrorBoxTest, BoxClosesByKeyboard) {
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
    bool closed = false;
    test::WhenModal([&](QWidget* modal) {
      // Only the active window has a focus widget, and the key is sent to that widget, so the box
      // must be active first.
      modal->activateWindow();
      ASSERT_TRUE(QTest::qWaitForWindowActive(modal));
      EXPECT_TRUE(static_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->hasFocus());
      QTest::keyClick(QApplication::focusWidget(), key);
      closed = QTest::qWaitFor([modal] { return !modal->isVisible(); }, 1000);
      if (!closed) {
        // A key that did nothing must not leave the box open, or ShowErrorBox would not return and
        // the next key would never be tried.
        modal->close();
      }
    });
    ShowErrorBox(QStringLiteral("Stream write error"));
    EXPECT_TRUE(closed) << "key " << key;
  }
}

TEST(ErrorBoxTest, HandlerFailuresAreShownAndGoNoFurther) {
  test::SeenBox seen;
  test::CloseMessageBox(seen);
  // Reaching the lines below is part of the test: an Error that left GuardedCall would end the
  // test here.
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
  // An int is not an Error and carries no message, so the box comes up with no text.
  EXPECT_EQ(RunGuarded([] { throw 42; }), 0);
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(seen.text, "");

  test::CloseMessageBox(seen);
  EXPECT_EQ(RunGuarded([] { throw Error("Out of system resources"); }), 0);
  // `seen` still holds what the first box left, its `shown` included, so it is the new text that
  // proves a second box.
  EXPECT_EQ(seen.text, "Out of system resources.");
}

// A path as long as a folder may be deep: names of 250 characters, as
// many as make `length` characters in all.
QString LongPath(int length) {
  QString path;
  while (path.size() < length) {
    // The slash is part of the length. For 1942, seven names of 250 take 7 x 251 = 1757
    // characters, and the last adds a slash and 184 more, which makes 1942 exactly.
    path += u'/' + QString(std::min<qsizetype>(250, length - path.size() - 1), u'd');
  }
  return path;
}

QString Lines(int count) {
  QStringList lines;
  for (int i = 1; i <= count; ++i) {
    lines << QStringLiteral("line %1 of the message").arg(i);
  }
  // No newline follows the last line, so the final period lands on it and not on an empty line of
  // its own.
  return lines.join(u'\n');
}

using ErrorBoxOnScreenTest = test::WindowTest;

TEST_F(ErrorBoxOnScreenTest, StaysWithinTheScreenAndItsTextScrolls) {
  const struct {
    const char* what;
    const test::TestScreen& screen;
    QString message;
    // Whether the text must scroll depends on the screen as well as the message: the path of 1942
    // characters scrolls on the small screen and fits on the large one.
    bool scrolls;
    bool no_window_active = false;
  } cases[] = {
      {"a short message", test::kSmallScreen, QStringLiteral("Stream write error"), false},
      {"a long path", test::kSmallScreen, "Cannot open file " + LongPath(1942), true},
      {"100 lines", test::kSmallScreen, Lines(100), true},
      {"100 lines", test::kLargeScreen, Lines(100), true},
      {"a long path", test::kLargeScreen, "Cannot open file " + LongPath(1942), false},
      {"a path", test::kNarrowScreen, "Cannot open file " + LongPath(1000), false},
      {"100 lines", test::kNarrowScreen, Lines(100), true},
      // No window is active for a moment once a dialog has closed; the box
      // is the window's still.
      {"after a dialog", test::kSmallScreen, Lines(100), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " on " + c.screen.name);
    QScreen* screen = MoveToScreen(c.screen);
    if (c.no_window_active) {
      QDialog dialog(&form_);
      dialog.show();
      dialog.activateWindow();
      ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == &dialog; }));
      dialog.hide();
      // Hiding takes effect as events are handled, so the box is not opened until no window is
      // active.
      ASSERT_TRUE(QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }));
    }
    bool checked = false;
    test::WhenModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      ASSERT_NE(box, nullptr);
      QAbstractButton* ok = box->button(QMessageBox::Ok);
      auto* text = box->findChild<MessageText*>();
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(box->screen(), screen);
      const QRect room = screen->availableGeometry();
      EXPECT_TRUE(room.contains(box->frameGeometry()))
          << "frame at " << box->frameGeometry().x() << ", " << box->frameGeometry().y() << ", "
          << box->frameGeometry().width() << " x " << box->frameGeometry().height();
      // The OK button shows whole and has the keyboard.
      EXPECT_TRUE(ok->isVisible());
      EXPECT_TRUE(room.contains(QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size())));
      // Being on the screen is not enough, as a box too small for its contents would cut the
      // button off.
      EXPECT_TRUE(box->rect().contains(QRect(ok->mapTo(box, QPoint(0, 0)), ok->size())));
      box->activateWindow();
      EXPECT_TRUE(QTest::qWaitFor([box] { return QApplication::activeWindow() == box; }));
      EXPECT_TRUE(ok->hasFocus());
      // All of the message is there, and all of it can be scrolled to.
      EXPECT_EQ(text->document()->toRawText(),
                WithFinalPeriod(c.message).replace(u'\n', QChar::ParagraphSeparator));
      EXPECT_TRUE(box->rect().contains(QRect(text->mapTo(box, QPoint(0, 0)), text->size())));
      QScrollBar* bar = text->verticalScrollBar();
      EXPECT_EQ(bar->isVisible(), c.scrolls);
      // The end of the text can be scrolled to, once Qt has laid all of it
      // out (a long text in steps, as the event loop runs).
      const auto end_shows = [text, bar] {
        // The maximum grows while the text is still being laid out, so each try moves to the end
        // anew.
        bar->setValue(bar->maximum());
        const QRectF last =
            text->document()->documentLayout()->blockBoundingRect(text->document()->lastBlock());
        // The bottom of the last block less the scroll position is its place in the viewport. With
        // a bottom of 1600.4, a position of 1300 and a viewport 300 high, 1600 - 1300 = 300 still
        // fits; rounding down forgives the fraction of a pixel.
        return qFloor(last.bottom()) - bar->value() <= text->viewport()->height();
      };
      EXPECT_TRUE(QTest::qWaitFor(end_shows));
      // A text that scrolls can be reached with Tab, to scroll it by keys.
      QTest::keyClick(box, Qt::Key_Tab);
      // A text that fits must not take the focus, as there would be nothing to do in it.
      EXPECT_EQ(text->hasFocus(), c.scrolls);
      checked = true;
      ok->click();
    });
    GuardedCall([&] { throw Error(c.message.toStdString()); });
    EXPECT_TRUE(checked);
  }
}

}  // namespace
}  // namespace tolvane
