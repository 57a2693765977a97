/*
 * Drives the main window as a user does, by clicks, keys, wheel turns and its file dialogs, and
 * checks what it then shows, scrolls to or writes to disk. A dialog holds up the click or key that
 * opens it, so the answer is queued first, through ConfirmFileDialog, CancelFileDialog,
 * CloseMessageBox or WhenModal, and the command given after. Where a command leads to two boxes,
 * both answers are queued in the order the boxes come. The fixture makes a new window and folder
 * for each test, while within a test the last file, type and folder carry over from one dialog to
 * the next, so the order of steps matters.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSpontaneKeyEvent>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <filesystem>
#include <fstream>

#include "app/caption_path.h"
#include "app/error_box.h"
#include "app/picture_preview.h"
#include "file_bytes.h"
#include "io/file_source.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "window_fixture.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::CancelFileDialog;
using test::CloseMessageBox;
using test::ConfirmFileDialog;
using test::kCaptionPrefix;
using test::kTestColours;
using test::SeenBox;
using test::WhenModal;
using test::WindowTest;

TEST_F(WindowTest, StartsWithTheDesign) {
  EXPECT_EQ(form_.windowTitle(), "Tolvane 1.0");
  EXPECT_EQ(form_.frameGeometry(), QRect(226, 115, 324, 374));
  EXPECT_EQ(form_.Button1->text(), "Open ...");
  EXPECT_EQ(form_.Button1->geometry(), QRect(0, 0, 75, 25));
  EXPECT_TRUE(form_.Button1->hasFocus());
  // Before a picture is opened the view has its design size of 128 x 128, starting 3 pixels below
  // the button, which is 25 high. Opening a picture changes the size and keeps the place.
  EXPECT_EQ(form_.Image1->geometry(), QRect(0, 28, 128, 128));
  EXPECT_FALSE(form_.Image1->HasPicture());
  EXPECT_EQ(form_.Image1->toolTip(), "Double click to save the picture");
  EXPECT_EQ(form_.font().family(), "MS Sans Serif");
  EXPECT_EQ(form_.font().pixelSize(), 11);
  EXPECT_EQ(form_.palette().color(QPalette::Window), form_.palette().color(QPalette::Button));
  const QImage icon(QString::fromLatin1(design::kIconResource));
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_LE(icon.colorCount(), 16);
  EXPECT_FALSE(form_.windowIcon().isNull());
  EXPECT_EQ(QApplication::style()->styleHint(QStyle::SH_ToolTip_WakeUpDelay), 500);
}

TEST_F(WindowTest, HintShowsOnTheImageView) {
  const QPoint at(10, 10);
  QHelpEvent help(QEvent::ToolTip, at, form_.Image1->mapToGlobal(at));
  // Sent straight to the view, so that the test need not rest the pointer there for the wake-up
  // delay of 500 ms.
  QApplication::sendEvent(form_.Image1, &help);
  EXPECT_EQ(QToolTip::text(), "Double click to save the picture");
  // The tool tip belongs to the whole program, so it is taken down before other tests run in the
  // same process.
  QToolTip::hideText();
}

TEST_F(WindowTest, OpenShowsThePictureAndNamesTheFile) {
  const QString path = WriteTestPicture();
  Open(path);
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + path);
  EXPECT_EQ(form_.Image1->geometry(), QRect(0, 28, 3, 2));
  const QImage shown = Shown();
  ASSERT_EQ(shown.size(), QSize(3, 2));
  // Pixels count along the rows, three to a row: i = 4 is column 1 of row 1, the white one.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(shown.pixel(i % 3, i / 3), kTestColours[i]) << "pixel " << i;
  }
}

TEST_F(WindowTest, CaptionNamesTheFileWithoutDotsWhereThatIsTheSameFile) {
  // Builds a tree in which shortening a path as text can go wrong. The link "into" leads to
  // deep/sub, so the system reads into/../b.ras as deep/b.ras, while striking out "into/.." as
  // text gives the b.ras at the top.
  std::filesystem::create_directories(dir_.File("files"));
  std::filesystem::create_directories(dir_.File("deep/sub"));
  // After a link to a folder, ".." leads to the parent of the folder linked
  // to, not to the link's own folder.
  std::filesystem::create_directory_symlink(dir_.File("deep/sub"), dir_.File("into"));
  // Both b.ras files exist, so the shortened name of the last case does lead to a file, but to
  // another one. That tells a check for the same file from a check that the file merely exists.
  for (const char* name : {"files/b.ras", "files/b\xFF.ras", "deep/b.ras", "b.ras"}) {
    test::WriteFile(dir_.File(name), test::MakeRas(1, 1, 1, {0}));
  }
  const struct {
    std::string chosen, shown;
  } cases[] = {
      {"files/../files/./b.ras", "files/b.ras"},
      {"files//b.ras", "files/b.ras"},
      {"./files/b\xFF.ras", "files/b\xFF.ras"},  // shown as the dialog shows such bytes
      {"files/b.ras", "files/b.ras"},
      {"into/../b.ras", "into/../b.ras"},  // deep/b.ras, not the b.ras beside "into"
  };
  for (const auto& c : cases) {
    const std::string path = dir_.File(c.chosen);
    // The file has to be opened first, as CaptionPath takes the opened file along with the name as
    // chosen and as bytes.
    const FileSource file(path, FileSource::Kind::kRegularOnly);
    const QString chosen = QFile::decodeName(QByteArray::fromStdString(path));
    // The byte 0xFF is not valid UTF-8, so the expected name goes through the same decoding as the
    // chosen one and is not written out as text.
    EXPECT_EQ(CaptionPath(chosen, path, file),
              QFile::decodeName(QByteArray::fromStdString(dir_.File(c.shown))))
        << c.chosen;
  }

  // The open command shows the name so.
  WriteRas("into/c.ras", 4, 1, {1, 2, 3, 4});
  // The file was written through the link and so lies in deep/sub. Here ".." follows a real
  // folder, so the caption can do without it. The size of 4 x 1 shows that this file was the one
  // read.
  Open(Path("deep/sub/../sub/c.ras"));
  EXPECT_EQ(form_.Image1->size(), QSize(4, 1));
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("deep/sub/c.ras"));
}

TEST_F(WindowTest, FirstSaveDialogShowsTheFolderOfThePicture) {
  std::filesystem::create_directories(dir_.File("pictures"));
  Open(WriteRas("pictures/p.ras", 2, 1, {1, 2}));
  // Makes an action for CancelFileDialog that notes the dialog's folder and typed name. The
  // parameters are references, so the inner lambda stays bound to the test's two strings after
  // note has returned; those strings have to live until the dialog has been answered.
  const auto note = [](QString& folder, QString& typed) {
    return [&folder, &typed](QWidget* modal) {
      auto* dialog = static_cast<QFileDialog*>(modal);
      folder = dialog->directory().absolutePath();
      typed = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
    };
  };
  QString folder, typed;
  CancelFileDialog(note(folder, typed));
  DoubleClickPicture();
  EXPECT_EQ(folder, Path("pictures"));
  // The folder is taken from the opened picture, but its name is not offered for saving.
  EXPECT_EQ(typed, "");

  // Once a name is confirmed, the dialog starts from it, wherever the
  // pictures opened later come from.
  SaveAs(Path("out.bmp"));
  // Opened from "pictures" again, so that a dialog following the latest picture would show that
  // folder and not the one of out.bmp.
  Open(WriteRas("pictures/q.ras", 2, 1, {3, 4}));
  CancelFileDialog(note(folder, typed));
  DoubleClickPicture();
  EXPECT_EQ(folder, QString::fromStdString(dir_.path()));
  EXPECT_EQ(typed, "out.bmp");
}

TEST_F(WindowTest, BusyCursorFromTheDialogsCloseUntilTheEnd) {
  // Notes the cursor each time the view paints: the new picture's first
  // paint comes while the command still works.
  struct CursorAtPaint : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) {
        const QCursor* cursor = QApplication::overrideCursor();
        shapes.push_back(cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
      }
      // False lets the event go on to the view, which still has to paint.
      return false;
    }
    std::vector<Qt::CursorShape> shapes;
  } spy;
  // In place before the first open, so that the first paint of the new picture is among those
  // noted.
  form_.Image1->installEventFilter(&spy);
  Open(WriteTestPicture());
  ASSERT_FALSE(spy.shapes.empty());
  // The first paint is the one that counts: later ones, once the command has ended, come with the
  // usual cursor.
  EXPECT_EQ(spy.shapes.front(), Qt::WaitCursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "after a successful open";

  SeenBox seen;
  // Two boxes follow one click, first the file dialog and then the error box, so both answers are
  // queued before it.
  ConfirmFileDialog(Path("missing.ras"));
  CloseMessageBox(seen);
  ClickOpen();
  ASSERT_TRUE(seen.shown);
  EXPECT_FALSE(seen.busy_cursor) << "the error box comes with the usual cursor";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "after a failed open";

  // Cleared, or the error box seen above would satisfy the check for this one.
  seen = SeenBox();
  ConfirmFileDialog(Path("no-such-folder/out.bmp"));
  CloseMessageBox(seen);
  DoubleClickPicture();
  ASSERT_TRUE(seen.shown);
  EXPECT_FALSE(seen.busy_cursor);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "after a failed save";

  SaveAs(Path("out.bmp"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "after a successful save";
  // The spy is local and goes before the window does, so it is taken off while both exist.
  form_.Image1->removeEventFilter(&spy);
}

TEST_F(WindowTest, WindowIsDrawnAfterTheDialogClosesBeforeLongWork) {
  // Notes what the command had done each time the button is drawn while the
  // busy cursor shows: a drawing of the whole window, which the view alone
  // being drawn (as a new picture is) does not make.
  struct DrawnWhileBusy : QObject {
    std::function<bool()> work_started;
    std::vector<bool> started;
    // Gives the state at the first drawing noted and empties the list, so that the open and the
    // save are judged separately. Words rather than a bool, so that a failed check also tells when
    // nothing was drawn at all.
    std::string FirstDrawn() {
      const std::string first = started.empty()   ? "not at all"
                                : started.front() ? "once the work had begun"
                                                  : "before the work";
      started.clear();
      return first;
    }
    bool eventFilter(QObject*, QEvent* event) override {
      // The busy cursor marks the time between the dialog's close and the command's end. While
      // work_started is empty, as during the first open, nothing is noted.
      if (event->type() == QEvent::Paint && QApplication::overrideCursor() != nullptr &&
          work_started) {
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the dialog still shows";
        started.push_back(work_started());
      }
      return false;
    }
  } spy;
  form_.Button1->installEventFilter(&spy);

  Open(WriteTestPicture());
  // The opened picture stays in the view until the new one takes its place, so a width other than
  // 3 means the loading is done. This needs a next picture of another width, here 600.
  spy.work_started = [this] { return form_.Image1->Picture().Width() != test::kTestWidth; };
  Open(WriteRas("next.ras", 600, 400, std::vector<std::uint16_t>(600 * 400, 0x07E0)));
  ASSERT_EQ(form_.Image1->size(), QSize(600, 400));
  EXPECT_EQ(spy.FirstDrawn(), "before the work") << "open";

  // Counted after next.ras was written, so that a change in the number of files can only come from
  // the save creating its own.
  const std::size_t files = dir_.Names().size();
  // The file count is captured by value, the fixture through this. The save names a file that does
  // not exist yet; replacing one would leave the count as it was.
  spy.work_started = [this, files] { return dir_.Names().size() != files; };
  SaveAs(Path("out.bmp"));
  ASSERT_TRUE(std::filesystem::exists(dir_.File("out.bmp")));
  EXPECT_EQ(spy.FirstDrawn(), "before the work") << "save";
  form_.Button1->removeEventFilter(&spy);
}

// Declared here for the input test below; the definition stands with the scrolling tests.
QPoint Scrolled(const TClientArea& area);

// Posts input to the window, as the window system queues what the user
// does, the first time the button is drawn while the busy cursor shows:
// once the dialog has closed, before the work.
class InputWhileBusy : public QObject {
 public:
  InputWhileBusy(QWidget& watched, std::function<void()> post)
      : watched_(watched), post_(std::move(post)) {
    // The filter works from here on, so an object has to be made before the click it is meant for.
    // The watched widget must outlive it, as the destructor takes the filter off again.
    watched_.installEventFilter(this);
  }
  ~InputWhileBusy() override { watched_.removeEventFilter(this); }
  // Lets a test make sure that the input was made at all. Without that, a window that was not
  // drawn while busy would pass as one that dropped its input.
  bool Posted() const { return posted_; }

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && QApplication::overrideCursor() != nullptr && !posted_) {
      // Set before post_ runs, so that another paint, even one that post_ brings about, does not
      // post a second time.
      posted_ = true;
      post_();
    }
    return false;
  }

 private:
  QWidget& watched_;
  std::function<void()> post_;
  bool posted_ = false;
};

TEST_F(WindowTest, InputMadeWhileBusyIsDroppedAndACloseIsHonoured) {
  const QString large =
      WriteRas("large.ras", 1000, 800, std::vector<std::uint16_t>(1000 * 800, 0x001F));
  // Gives the double click a picture to land on, small enough that the view starts out unscrolled.
  Open(WriteTestPicture());
  // Mouse events go to the native window, as those of the window system do, and Qt finds the
  // widget under the position. Hence on_picture is in the window's coordinates, not the view's.
  QWindow* window = form_.windowHandle();
  const QPointF on_picture = form_.Image1->mapTo(&form_, QPointF(1, 1));
  const QPointF global = form_.mapToGlobal(on_picture);
  const auto mouse = [&](QEvent::Type type, Qt::MouseButtons held) {
    // postEvent takes over the event and delivers it later from the queue, so it has to be made
    // with new.
    QCoreApplication::postEvent(window, new QMouseEvent(type, on_picture, on_picture, global,
                                                        Qt::LeftButton, held, Qt::NoModifier));
  };
  const struct {
    const char* what;
    std::function<void()> post;
  } cases[] = {
      {"a double click on the picture",
       [&] {
         // Qt gives a window the second click as a press followed by a double click, so both are
         // posted.
         mouse(QEvent::MouseButtonPress, Qt::LeftButton);
         mouse(QEvent::MouseButtonRelease, Qt::NoButton);
         mouse(QEvent::MouseButtonPress, Qt::LeftButton);
         mouse(QEvent::MouseButtonDblClick, Qt::LeftButton);
         mouse(QEvent::MouseButtonRelease, Qt::NoButton);
       }},
      {"Space for the focused button",
       [&] {
         // To the button itself: the window is not the active one once
         // the dialog has gone, with no window manager to make it so.
         QCoreApplication::postEvent(
             form_.Button1,
             new QKeyEvent(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
         QCoreApplication::postEvent(
             form_.Button1,
             new QKeyEvent(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" ")));
       }},
      {"a turn of the wheel",
       [&] {
         // One notch down. Let through, it would move the large picture by 60 pixels, as the wheel
         // test below shows, so the check for (0, 0) notices it.
         QWidget* plane = form_.ClientArea()->viewport();
         QCoreApplication::postEvent(
             plane, new QWheelEvent(QPointF(10, 10), plane->mapToGlobal(QPointF(10, 10)), QPoint(),
                                    QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                                    Qt::NoScrollPhase, false));
       }},
  };
  for (const auto& c : cases) {
    // Lives for one turn of the loop, so each case posts its input once and the filter is gone
    // before the next.
    InputWhileBusy input(*form_.Button1, c.post);
    bool asked = false;
    ConfirmFileDialog(large);
    // Should the input get through and open a second dialog, this answers it and sets asked;
    // unanswered, that dialog would hold up the test.
    CancelFileDialog([&](QWidget*) { asked = true; });  // a dialog nobody asked for
    ClickOpen();
    ASSERT_TRUE(input.Posted()) << c.what;
    // Runs the event loop for a while, so that input which was merely delayed, not dropped, has
    // its effect before the checks.
    QTest::qWait(100);
    // The second answer is still waiting when all goes well. Left in place, it would cancel the
    // dialog of the next case.
    test::ForgetPendingModals();
    EXPECT_FALSE(asked) << c.what;
    EXPECT_EQ(Scrolled(*form_.ClientArea()), QPoint(0, 0)) << c.what;
    EXPECT_EQ(form_.Image1->size(), QSize(1000, 800)) << c.what;
  }

  // Input after the command is taken as ever.
  form_.activateWindow();
  // Keys reach the button as usual only in an active window, and with no window manager the test
  // has to see to that itself.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  bool asked = false;
  CancelFileDialog([&](QWidget*) { asked = true; });
  QTest::keyClick(form_.Button1, Qt::Key_Space);
  EXPECT_TRUE(asked);

  // A close request made while busy closes the window once the command ends.
  InputWhileBusy close(*form_.Button1,
                       [window] { QCoreApplication::postEvent(window, new QCloseEvent); });
  // The 3 x 2 picture replaces the 1000 x 800 one, so the size checked below proves that the open
  // was carried out although the close request was already queued.
  ConfirmFileDialog(WriteTestPicture());
  ClickOpen();
  ASSERT_TRUE(close.Posted());
  EXPECT_EQ(form_.Image1->size(), QSize(3, 2)) << "the command ran to its end";
  // The request may be taken up only when the event loop runs again, so the test waits for the
  // window to go.
  EXPECT_TRUE(QTest::qWaitFor([this] { return !form_.isVisible(); }));
}

TEST_F(WindowTest, ScreenReadersAreToldWhatEachPartIs) {
  QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&form_);
  // Null when Qt has no accessible interface for the widget, so the test stops here before using
  // it.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->role(), QAccessible::Window);
  EXPECT_EQ(window->text(QAccessible::Name), "Tolvane 1.0");
  QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(form_.Image1);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->role(), QAccessible::Graphic);
  EXPECT_EQ(picture->text(QAccessible::Name), "Picture");
  EXPECT_EQ(picture->text(QAccessible::Description), "Double click to save the picture");
  // Has to agree with the focus policy checked below: a screen reader must not offer as focusable
  // a part that the keyboard cannot reach.
  EXPECT_FALSE(picture->state().focusable);
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(form_.Button1);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::PushButton);
  EXPECT_EQ(button->text(QAccessible::Name), "Open ...");
  EXPECT_TRUE(button->state().focusable);

  // The button is the one control that takes the keyboard: Tab stays there.
  EXPECT_EQ(form_.Image1->focusPolicy(), Qt::NoFocus);
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  // Forwards with Tab, then backwards with Shift+Tab. The key goes to whatever has the focus, as
  // real keys do, so a focus that had moved on would show in the second round as well.
  for (const Qt::KeyboardModifiers modifiers : {Qt::NoModifier, Qt::ShiftModifier}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
    EXPECT_EQ(QApplication::focusWidget(), form_.Button1);
  }
}

// Typed into whatever has the keyboard in the dialog, and confirmed with
// Enter.
void TypeIntoDialog(const QString& name) {
  // The name is captured by value, because this runs when the dialog opens, after TypeIntoDialog
  // has returned.
  WhenModal([name](QWidget* modal) {
    // The window that was active before may take its turn first, with no
    // window manager to settle it.
    ASSERT_TRUE(QTest::qWaitFor([modal] {
      // Asked for again on each try, until the focus is somewhere inside the dialog.
      modal->activateWindow();
      return modal->isAncestorOf(QApplication::focusWidget());
    }));
    QWidget* focused = QApplication::focusWidget();
    // The name field has to have the focus from the start, without a click or a Tab, for the
    // dialog to be usable by keyboard alone.
    EXPECT_EQ(focused->objectName(), "fileNameEdit");
    QTest::keyClicks(focused, name);
    QTest::keyClick(focused, Qt::Key_Return);
  });
}

TEST_F(WindowTest, OpenAndTheDialogsWorkByKeyboard) {
  const QString ras = WriteTestPicture();
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  TypeIntoDialog(ras);
  // The key opens the dialog and comes back once the typed name has been confirmed, so the caption
  // can be checked at once.
  QTest::keyClick(form_.Button1, Qt::Key_Space);
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + ras);
  // Save has no key of its own; its dialog takes the keyboard as well.
  TypeIntoDialog(Path("typed.bmp"));
  DoubleClickPicture();
  // Compares the whole file with the bitmap expected for the opened picture, so the typed name is
  // shown to have reached the save.
  EXPECT_EQ(test::ReadFile(dir_.File("typed.bmp")), test::SavedBmpOf(ras.toStdString()));
}

TEST_F(WindowTest, KeysThatPressTheFocusedButton) {
  const struct {
    const char* what;
    Qt::Key key;
    // Qt reports the Enter key of the keypad as a key of its own, Key_Enter, with the keypad
    // modifier; the main one is Key_Return.
    Qt::KeyboardModifiers modifiers;
  } cases[] = {
      {"Space", Qt::Key_Space, Qt::NoModifier},
      {"Enter", Qt::Key_Return, Qt::NoModifier},
      {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier},
  };
  for (const auto& c : cases) {
    // A window manager makes the window active again once the dialog has
    // gone; the offscreen platform has none.
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    ASSERT_TRUE(form_.Button1->hasFocus()) << c.what;
    bool asked = false;
    // The action runs only if a dialog opens, so asked tells whether the key pressed the button.
    CancelFileDialog([&](QWidget*) { asked = true; });
    QTest::keyClick(form_.Button1, c.key, c.modifiers);
    EXPECT_TRUE(asked) << c.what;
  }
  // Another key does nothing.
  QTest::keyClick(form_.Button1, Qt::Key_A);
  // Gives a dialog time to appear, in case the key had asked for one.
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, OpenDialogOffersRasFilesAndRemembersTheLastFile) {
  const QString path = WriteTestPicture();
  QStringList types;
  QString suffix;
  // Types and suffix are copied while the dialog is there to be read, and checked after it has
  // closed.
  ConfirmFileDialog(path, [&](QWidget* dialog) {
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    for (int i = 0; i < combo->count(); ++i) {
      types << combo->itemText(i);
    }
    suffix = static_cast<QFileDialog*>(dialog)->defaultSuffix();
  });
  ClickOpen();
  EXPECT_EQ(types, QStringList{"KX ras files (*.ras)"});
  EXPECT_EQ(suffix, "ras");

  QStringList preselected;
  CancelFileDialog(
      [&](QWidget* dialog) { preselected = static_cast<QFileDialog*>(dialog)->selectedFiles(); });
  // The second dialog of the same window, to show that the file confirmed in the first comes
  // preselected.
  ClickOpen();
  EXPECT_EQ(preselected, QStringList{path});
}

// Qt's dialogs would keep their history and last folder in the user's
// settings, for the next run to read; the program leaves nothing there.
TEST_F(WindowTest, DialogsLeaveNoSettingsForTheNextRun) {
  // Qt keeps the settings of its dialogs in this file under the configuration folder, which
  // XDG_CONFIG_HOME names.
  const QString settings =
      QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/QtProject.conf");
  // Removed first, so that a file found at the end was written by the two dialogs below, one
  // confirmed and one cancelled.
  QFile::remove(settings);
  Open(WriteTestPicture());
  CancelFileDialog();
  ClickOpen();
  EXPECT_FALSE(QFile::exists(settings)) << "a dialog wrote " << settings.toStdString();
}

TEST_F(WindowTest, NameWithoutExtensionGetsRas) {
  WriteTestPicture();
  // Only picture.ras exists. The dialog's default suffix completes the name, and the caption shows
  // the completed one.
  Open(Path("picture"));
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("picture.ras"));
}

TEST_F(WindowTest, CancelledOpenChangesNothing) {
  // Something has to be open, so that a cancelled dialog could spoil the caption, the size or the
  // pixels.
  Open(WriteTestPicture());
  const QString caption = form_.windowTitle();
  CancelFileDialog();
  ClickOpen();
  EXPECT_EQ(form_.windowTitle(), caption);
  EXPECT_EQ(form_.Image1->size(), QSize(3, 2));
  EXPECT_EQ(Shown().pixel(0, 0), kTestColours[0]);
}

TEST_F(WindowTest, LargePictureScrollsAndASmallOneEndsTheScrolling) {
  std::vector<std::uint16_t> pixels(1000 * 800, 0x001F);
  // One red pixel in a blue picture marks the corner, so that the test can tell exactly where the
  // picture ends.
  pixels.back() = 0xF800;  // bottom-right corner
  Open(WriteRas("large.ras", 1000, 800, pixels));
  TClientArea* area = form_.ClientArea();
  // The window keeps its size however large the picture; the scroll bars make up for it.
  EXPECT_EQ(form_.frameGeometry().size(), QSize(324, 374));
  EXPECT_TRUE(area->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(area->verticalScrollBar()->isVisible());

  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  const QImage viewport = area->viewport()->grab().toImage();
  const QPoint corner(viewport.width() - 1, viewport.height() - 1);
  // Fully scrolled, the last pixel of the view is the last of the picture, (999, 799). The one
  // diagonally before it is blue, so the picture is neither shifted nor enlarged.
  EXPECT_EQ(viewport.pixel(corner), qRgb(255, 0, 0));
  EXPECT_EQ(viewport.pixel(corner - QPoint(1, 1)), qRgb(0, 0, 255));
  // The button scrolled away with the picture.
  EXPECT_LT(form_.Button1->mapTo(&form_, QPoint(0, 0)).y(), 0);

  Open(WriteRas("small.ras", 10, 10, std::vector<std::uint16_t>(100, 0x07E0)));
  // The new picture fits the window, so the view takes its size, both bars go and the button is
  // back at the corner, with nothing left of the earlier scrolling.
  EXPECT_EQ(form_.Image1->geometry(), QRect(0, 28, 10, 10));
  EXPECT_FALSE(area->horizontalScrollBar()->isVisible());
  EXPECT_FALSE(area->verticalScrollBar()->isVisible());
  EXPECT_EQ(form_.Button1->mapTo(&form_, QPoint(0, 0)), QPoint(0, 0));
}

// Where the view is scrolled to, across and down.
QPoint Scrolled(const TClientArea& area) {
  return QPoint(area.horizontalScrollBar()->value(), area.verticalScrollBar()->value());
}

// A scroll bar holds its value within its range, so a place past the end is not reached. Tests
// that depend on the exact place check it with Scrolled afterwards.
void ScrollTo(TClientArea& area, QPoint at) {
  area.horizontalScrollBar()->setValue(at.x());
  area.verticalScrollBar()->setValue(at.y());
}

TEST_F(WindowTest, NewPictureStartsAtTheTopLeftWithTheButtonInView) {
  Open(WriteRas("first.ras", 2000, 1500, std::vector<std::uint16_t>(2000 * 1500, 0x001F)));
  TClientArea& area = *form_.ClientArea();
  // Well inside the range of this picture and of the larger one below, so a position wrongly kept
  // would not be cut off and would show up as it is.
  const QPoint middle(734, 509 + design::kImage1Geometry.top());
  ScrollTo(area, middle);
  ASSERT_EQ(Scrolled(area), middle);

  // A cancelled or a failed open keeps the view where it is.
  CancelFileDialog();
  ClickOpen();
  EXPECT_EQ(Scrolled(area), middle);
  SeenBox seen;
  // The file dialog is confirmed this time, so the command gets as far as reading before it fails.
  ConfirmFileDialog(Path("missing.ras"));
  CloseMessageBox(seen);
  ClickOpen();
  ASSERT_TRUE(seen.shown);
  EXPECT_EQ(Scrolled(area), middle);

  // Larger still, so that the old position would be a place in it too.
  std::vector<std::uint16_t> pixels(3000 * 2000, 0x001F);
  pixels.front() = 0xF800;  // the top-left corner red
  Open(WriteRas("second.ras", 3000, 2000, pixels));
  EXPECT_EQ(Scrolled(area), QPoint(0, 0));
  const QImage shown = area.viewport()->grab().toImage();
  // Red at the picture's first pixel and blue beside it: the pixels themselves are at the top
  // left, not just the scroll bars.
  EXPECT_EQ(shown.pixel(design::kImage1Geometry.topLeft()), qRgb(255, 0, 0));
  EXPECT_EQ(shown.pixel(design::kImage1Geometry.topLeft() + QPoint(1, 0)), qRgb(0, 0, 255));
  EXPECT_EQ(form_.Button1->mapTo(area.viewport(), QPoint(0, 0)), QPoint(0, 0));
  // The keyboard is still with the button, which Space presses.
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  EXPECT_TRUE(form_.Button1->hasFocus());
  bool asked = false;
  CancelFileDialog([&](QWidget*) { asked = true; });
  QTest::keyClick(form_.Button1, Qt::Key_Space);
  EXPECT_TRUE(asked);
}

TEST_F(WindowTest, KeysScrollTheViewAsQtScrollAreasDo) {
  Open(WriteRas("large.ras", 1000, 800, std::vector<std::uint16_t>(1000 * 800, 0x001F)));
  TClientArea& area = *form_.ClientArea();
  form_.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
  ASSERT_TRUE(form_.Button1->hasFocus());
  const int right = area.horizontalScrollBar()->maximum();
  const int bottom = area.verticalScrollBar()->maximum();
  // A page is the height of what shows, so it depends on the scroll bars and is read only now that
  // the large picture is open.
  const int page = area.viewport()->height();
  const QPoint start(100, 100);
  // Arrows move 20 pixels and the page keys one page. Page Up from 100 would pass the top and
  // stops at 0. Home and End go across alone, keeping y at 100; with Ctrl they go to the corners.
  const struct {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    QPoint scrolled;
  } cases[] = {
      {"Right", Qt::Key_Right, Qt::NoModifier, start + QPoint(20, 0)},
      {"Left", Qt::Key_Left, Qt::NoModifier, start - QPoint(20, 0)},
      {"Down", Qt::Key_Down, Qt::NoModifier, start + QPoint(0, 20)},
      {"Up", Qt::Key_Up, Qt::NoModifier, start - QPoint(0, 20)},
      {"keypad Down", Qt::Key_Down, Qt::KeypadModifier, start + QPoint(0, 20)},
      {"Page Down", Qt::Key_PageDown, Qt::NoModifier, start + QPoint(0, page)},
      {"Page Up", Qt::Key_PageUp, Qt::NoModifier, QPoint(start.x(), 0)},
      {"Home", Qt::Key_Home, Qt::NoModifier, QPoint(0, start.y())},
      {"End", Qt::Key_End, Qt::NoModifier, QPoint(right, start.y())},
      {"Ctrl+Home", Qt::Key_Home, Qt::ControlModifier, QPoint(0, 0)},
      {"Ctrl+End", Qt::Key_End, Qt::ControlModifier, QPoint(right, bottom)},
      {"Ctrl alone", Qt::Key_Control, Qt::ControlModifier, start},
  };
  // Page Down must have room for a full page, or the bar would stop at its end and the expected
  // value would be wrong.
  ASSERT_GE(bottom, start.y() + page);
  for (const auto& c : cases) {
    // Back to the same place for each case, so that the cases do not build on one another and
    // there is room to move in all four directions.
    ScrollTo(area, start);
    // The key goes to the button, which has the focus and has to keep it: the view scrolls without
    // the focus moving to it.
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    EXPECT_EQ(Scrolled(area), c.scrolled) << c.what;
    EXPECT_TRUE(form_.Button1->hasFocus()) << c.what;
  }
}

TEST_F(WindowTest, KeysForTheButtonScrollItBackIntoView) {
  Open(WriteRas("large.ras", 1000, 800, std::vector<std::uint16_t>(1000 * 800, 0x001F)));
  TClientArea& area = *form_.ClientArea();
  const QRect shown = area.viewport()->rect();
  // True only if the whole button lies within the viewport; a button partly scrolled out does not
  // count.
  const auto button_shows = [&] {
    return shown.contains(
        QRect(form_.Button1->mapTo(area.viewport(), QPoint(0, 0)), form_.Button1->size()));
  };
  const struct {
    const char* what;
    Qt::Key key;
  } cases[] = {{"Tab", Qt::Key_Tab},
               {"Space", Qt::Key_Space},
               {"Enter", Qt::Key_Return},
               {"a letter", Qt::Key_A}};
  for (const auto& c : cases) {
    form_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form_));
    ASSERT_TRUE(form_.Button1->hasFocus());
    // Away both across and down, so the button, 75 x 25 at the corner, has to be brought back in
    // both directions.
    const QPoint away(600, 400);
    ScrollTo(area, away);
    ASSERT_EQ(Scrolled(area), away);
    ASSERT_FALSE(button_shows());
    // Ctrl, as on the way to Ctrl+Home, leaves the view where it is.
    QTest::keyPress(form_.Button1, Qt::Key_Control, Qt::ControlModifier);
    // The release carries no modifier, since Ctrl is no longer held by then.
    QTest::keyRelease(form_.Button1, Qt::Key_Control, Qt::NoModifier);
    EXPECT_EQ(Scrolled(area), away);
    // A key that presses the button shows it before the dialog opens.
    const bool presses = c.key == Qt::Key_Space || c.key == Qt::Key_Return;
    bool shown_when_pressed = false;
    // Queued just for the keys that open a dialog. For the others it would stay waiting and answer
    // the dialog of a later case.
    if (presses) {
      // Noted while the dialog is open, since the check after the key could not tell whether the
      // button came into view before or after it.
      CancelFileDialog([&](QWidget*) { shown_when_pressed = button_shows(); });
    }
    QTest::keyClick(form_.Button1, c.key);
    EXPECT_TRUE(button_shows()) << c.what;
    // For Tab and the letter both sides are false: the button scrolls into view, but no dialog
    // opens.
    EXPECT_EQ(shown_when_pressed, presses) << c.what;
    // After a dialog the window is not the active one on this platform, so the focus can be
    // checked only where no dialog opened.
    if (!presses) {
      EXPECT_TRUE(form_.Button1->hasFocus()) << c.what;
    }
  }
}

TEST_F(WindowTest, WheelScrollsTheViewDownAndSideways) {
  Open(WriteRas("large.ras", 1000, 800, std::vector<std::uint16_t>(1000 * 800, 0x001F)));
  TClientArea& area = *form_.ClientArea();
  // As the window system delivers a turn of the wheel: to the picture under
  // the pointer, from where it goes on to what scrolls.
  const auto turn = [&](QPoint angle) {
    const QPointF at(50, 50);
    // The angle is in eighths of a degree, so 120 is one notch of 15 degrees. Negative values turn
    // towards the bottom and the right.
    QWheelEvent wheel(at, form_.Image1->mapToGlobal(at), QPoint(), angle, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Marks the event as one from the window system. It then goes through notify(), because
    // sendEvent() would clear the mark.
    QSpontaneKeyEvent::setSpontaneous(&wheel);
    QCoreApplication::instance()->notify(form_.Image1, &wheel);
  };
  const int steps = 3 * 20;  // three lines a notch, of one step each
  turn(QPoint(0, -120));
  EXPECT_EQ(Scrolled(area), QPoint(0, steps));
  turn(QPoint(-120, 0));
  EXPECT_EQ(Scrolled(area), QPoint(steps, steps));
  turn(QPoint(120, 0));
  // Turned back across, the view keeps the 60 pixels it went down, so the two directions do not
  // affect one another.
  EXPECT_EQ(Scrolled(area), QPoint(0, steps));
}

TEST_F(WindowTest, ScrollingConvertsOnlyWhatItExposes) {
  Open(WriteRas("large.ras", 2000, 2000, std::vector<std::uint16_t>(2000 * 2000, 0x1234)));
  TClientArea* area = form_.ClientArea();
  const QSize viewport = area->viewport()->size();
  // A repaint converts what the window shows, not the whole picture.
  std::uint64_t before = form_.Image1->ConvertedPixels();
  // repaint() paints before it returns, so the count can be read straight after.
  form_.Image1->repaint();
  // An upper bound, not an equal number: at the top the button and the strip beside it take up 28
  // rows that hold no picture.
  EXPECT_LE(form_.Image1->ConvertedPixels() - before,
            std::uint64_t(viewport.width()) * viewport.height());

  // Moves that strip out of view, so that the whole viewport is picture. The events are then
  // worked off, so that this scroll's painting is not counted with the next.
  area->verticalScrollBar()->setValue(100);
  QCoreApplication::processEvents();
  before = form_.Image1->ConvertedPixels();
  area->verticalScrollBar()->setValue(110);
  QCoreApplication::processEvents();
  // From 100 to 110 ten new rows appear at the bottom, each as wide as the viewport. The rest is
  // moved on the screen without being converted again.
  EXPECT_EQ(form_.Image1->ConvertedPixels() - before, std::uint64_t(viewport.width()) * 10);
}

TEST_F(WindowTest, PictureTallerThanAWidgetShowsAsFarAsAWidgetReaches) {
  // 2^24 rows, one more than a widget can be high, in a file that holds
  // pixels only where the test looks: the top row red; the last two rows a
  // widget can show green and blue; the one row beyond it red.
  constexpr std::uint32_t kRows = std::uint32_t{1} << 24;
  // The two factors give the height, 4096 x 4096 = 2^24 rows, while the data given here is the two
  // red pixels of the first row.
  test::WriteFile(dir_.File("tall.ras"), test::MakeRas(2, 4096, 4096, {0xF800, 0xF800}));
  {
    // Opened for reading too, so that what was written above is kept. The block ends the stream's
    // life, which writes out its buffer before the window opens the file.
    std::fstream file(dir_.File("tall.ras"), std::ios::in | std::ios::out | std::ios::binary);
    const auto write_row = [&](std::uint32_t row, std::uint8_t high, std::uint8_t low) {
      // The pixels start at byte 14, and a row takes 4 bytes, two pixels of two bytes with the
      // high byte first: row 1 starts at byte 18. The gaps skipped over read as zeros, which show
      // as black.
      file.seekp(std::streamoff{14} + std::streamoff{4} * row);
      const char pixels[] = {char(high), char(low), char(high), char(low)};
      file.write(pixels, sizeof pixels);
    };
    // A widget can be 2^24 - 1 = 16,777,215 high, so the last row it shows is 16,777,214, the blue
    // one. The red row 16,777,215 lies just beyond.
    write_row(QWIDGETSIZE_MAX - 2, 0x07, 0xE0);
    write_row(QWIDGETSIZE_MAX - 1, 0x00, 0x1F);
    write_row(kRows - 1, 0xF8, 0x00);
    ASSERT_TRUE(file.good());
  }
  Open(Path("tall.ras"));
  EXPECT_EQ(form_.Image1->size(), QSize(2, QWIDGETSIZE_MAX));
  QScrollBar* vertical = form_.ClientArea()->verticalScrollBar();
  // The view starts 28 pixels down, so its end lies that much further than a single widget can
  // reach. The bar's range has to cover this as well.
  vertical->setValue(vertical->maximum());
  // The whole view, below the button, can be scrolled to.
  const QImage bottom = form_.ClientArea()->viewport()->grab().toImage();
  // From the bottom up: blue, green, then black from the gap. Red here would mean that the row
  // beyond the view was shown.
  EXPECT_EQ(bottom.pixel(0, bottom.height() - 1), qRgb(0, 0, 255));
  EXPECT_EQ(bottom.pixel(1, bottom.height() - 2), qRgb(0, 255, 0));
  EXPECT_EQ(bottom.pixel(0, bottom.height() - 3), qRgb(0, 0, 0));
  vertical->setValue(0);
  const QImage top = form_.ClientArea()->viewport()->grab().toImage();
  EXPECT_EQ(top.pixel(1, 28), qRgb(255, 0, 0));
}

TEST_F(WindowTest, PictureOfHeightZeroStillNamesTheFile) {
  // The factors 0 and 7 make a height of 0, so the file needs no pixels.
  test::WriteFile(dir_.File("flat.ras"), test::MakeRas(5, 0, 7, {}));
  Open(Path("flat.ras"));
  // The width is still taken over. This counts as a successful open, so the caption changes,
  // unlike after a failed one.
  EXPECT_EQ(form_.Image1->size(), QSize(5, 0));
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("flat.ras"));
}

TEST_F(WindowTest, FailedOpenIsShownAndTheWindowGoesOn) {
  Open(WriteTestPicture());
  SeenBox seen;
  ConfirmFileDialog(Path("missing.ras"));
  CloseMessageBox(seen);
  ClickOpen();
  ASSERT_TRUE(seen.shown);
  // The text has the full path and the system's reason, so a failed open tells which file and why.
  EXPECT_EQ(seen.text, "Cannot open file " + Path("missing.ras") + ": No such file or directory.");
  EXPECT_EQ(seen.title, ApplicationTitle(QCoreApplication::applicationFilePath()));
  EXPECT_EQ(seen.icon, QMessageBox::Critical);
  EXPECT_EQ(seen.buttons, QMessageBox::Ok);
  // The caption and the picture still belong to the file opened before.
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("picture.ras"));
  // Column 2 of row 1 is pixel 1 * 3 + 2 = 5, the last of the picture, so the old picture is still
  // whole.
  EXPECT_EQ(Shown().pixel(2, 1), kTestColours[5]);

  Open(WriteRas("other.ras", 2, 1, {0x07E0, 0x001F}));
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("other.ras"));
  EXPECT_EQ(form_.Image1->size(), QSize(2, 1));
}

TEST_F(WindowTest, SaveWritesTheBmpOfThePicture) {
  const QString ras = WriteTestPicture();
  Open(ras);
  const struct {
    std::string name;
    bool exists_before;
  } cases[] = {{"out.bmp", false}, {"out.bmp", true}, {"icon.ico", false}};
  // The second case writes over the file of the first, and the third shows that the name's
  // extension does not change the format: icon.ico gets the same bytes.
  for (const auto& c : cases) {
    if (c.exists_before) {
      // 1000 bytes are more than a 3 x 2 bitmap takes, so anything left over from the old file
      // would make the comparison fail.
      test::WriteFile(dir_.File(c.name), Bytes(1000, 'x'));
    }
    SaveAs(Path(c.name));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "nothing is asked";
    EXPECT_EQ(test::ReadFile(dir_.File(c.name)), test::SavedBmpOf(ras.toStdString())) << c.name;
  }
}

TEST_F(WindowTest, SavedBmpReadsBackWithQt) {
  Open(WriteTestPicture());
  SaveAs(Path("out.bmp"));
  QImageReader reader(Path("out.bmp"));
  EXPECT_EQ(reader.format(), "bmp");
  const QImage image = reader.read();
  ASSERT_EQ(image.size(), QSize(3, 2)) << reader.errorString().toStdString();
  for (int i = 0; i < 6; ++i) {
    // Compared at the picture's own depth, 5, 6 and 5 bits, so that it does not matter how the
    // reader fills the lower bits of a channel. The colour 16, 69, 165, for one, comes down to 2,
    // 17 and 20.
    const std::uint16_t expected = test::TestPixels()[i];
    const QRgb got = image.pixel(i % 3, i / 3);
    EXPECT_EQ(qRed(got) >> 3, expected >> 11) << "pixel " << i;
    EXPECT_EQ(qGreen(got) >> 2, (expected >> 5) & 0x3F) << "pixel " << i;
    EXPECT_EQ(qBlue(got) >> 3, expected & 0x1F) << "pixel " << i;
  }
}

TEST_F(WindowTest, BareNamesMeanTheFolderTheDialogShows) {
  // The program's starting folder holds a folder "bmp"; the dialogs show
  // another folder.
  struct RemovedAtTheEnd {
    // Done in a destructor, so that the folder goes even if an ASSERT ends the test early. It lies
    // outside the test's own temporary folder.
    ~RemovedAtTheEnd() { std::filesystem::remove(path); }
    std::filesystem::path path;
  } const start_bmp{QDir::currentPath().toStdString() + "/bmp"};
  ASSERT_TRUE(std::filesystem::create_directory(start_bmp.path));
  // Were the two folders the same, the test could not tell which of them a bare name was taken to
  // mean.
  ASSERT_NE(QDir::currentPath().toStdString(), dir_.path());

  Open(WriteTestPicture());
  // A name looked up in the starting folder would find the folder "bmp" there. Taken in the folder
  // shown, it gets the suffix and becomes bmp.bmp.
  SaveAs("bmp");
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("bmp.bmp")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("bmp")));

  WriteRas("bmp.ras", 2, 1, {1, 2});
  // The same for opening: neither the starting folder's "bmp" nor the bmp.bmp just saved is meant,
  // but bmp.ras.
  Open("bmp");
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("bmp.ras"));

  // The name of a folder the dialog shows still opens that folder, and the
  // field keeps what was typed.
  std::filesystem::create_directory(dir_.File("sub"));
  QString shown, kept;
  // Confirms twice in one dialog: the first time enters the folder and leaves the dialog open, the
  // second saves and closes it. What the folder step did is noted in between.
  WhenModal([&](QWidget* modal) {
    auto* dialog = static_cast<QFileDialog*>(modal);
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    // Typed into the focused field, which clears the preselected file.
    dialog->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    edit->setFocus();
    edit->setText(QStringLiteral("sub"));
    // accept() is protected in QFileDialog, but it is a slot and so can be called by its name.
    QMetaObject::invokeMethod(dialog, "accept");
    shown = dialog->directory().absolutePath();
    kept = edit->text();
    edit->setText(QStringLiteral("in-sub"));
    QMetaObject::invokeMethod(dialog, "accept");
  });
  DoubleClickPicture();
  EXPECT_EQ(shown, Path("sub"));
  EXPECT_EQ(kept, "sub");
  // The second name is taken in the folder entered, and gets its suffix there.
  EXPECT_TRUE(std::filesystem::is_regular_file(dir_.File("sub/in-sub.bmp")));
}

TEST_F(WindowTest, SaveDialogOffersPictureTypesAndKeepsTheConfirmedOne) {
  Open(WriteTestPicture());
  QStringList types;
  QString suffix;
  ConfirmFileDialog(Path("first"), [&](QWidget* modal) {
    auto* dialog = static_cast<QFileDialog*>(modal);
    auto* combo = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    for (int i = 0; i < combo->count(); ++i) {
      types << combo->itemText(i);
    }
    suffix = dialog->defaultSuffix();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_NE(dialog->findChild<PicturePreview*>(), nullptr);
    // The third filter, for icons, is chosen before the name is confirmed, so that there is a
    // choice to be kept.
    dialog->selectNameFilter(form_.SavePictureDialog1.NameFilters()[2]);
  });
  DoubleClickPicture();
  EXPECT_EQ(types, (QStringList{"All (*.bmp;*.ico;*.emf;*.wmf)", "Bitmaps (*.bmp)", "Icons (*.ico)",
                                "Enhanced Metafiles (*.emf)", "Metafiles (*.wmf)"}));
  // The suffix stays "bmp" whatever type is chosen, which is why "first" becomes first.bmp
  // although icons were selected.
  EXPECT_EQ(suffix, "bmp");
  EXPECT_TRUE(std::filesystem::exists(dir_.File("first.bmp")));

  // A cancelled run that picked another type does not count.
  int offered = -1;
  CancelFileDialog([&](QWidget* modal) {
    auto* combo = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    // Read before another type is picked, so this is what the dialog came with: 2, the type
    // confirmed last time.
    offered = combo->currentIndex();
    static_cast<QFileDialog*>(modal)->selectNameFilter(form_.SavePictureDialog1.NameFilters()[4]);
  });
  DoubleClickPicture();
  EXPECT_EQ(offered, 2);
  QStringList preselected;
  CancelFileDialog([&](QWidget* modal) {
    // Still 2, not the 4 picked in the cancelled run. The name comes from the confirmed run as
    // well.
    offered = modal->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentIndex();
    preselected = static_cast<QFileDialog*>(modal)->selectedFiles();
  });
  DoubleClickPicture();
  EXPECT_EQ(offered, 2);
  EXPECT_EQ(preselected, QStringList{Path("first.bmp")});
}

TEST_F(WindowTest, PreviewShowsTheSelectedPictureFile) {
  // The longer side is brought down to 160 and the other by the same factor: 320 x 80 halves to
  // 160 x 40. For 2000 x 5 the height would be 0.4, so it is held at 1. Nothing is scaled up.
  const struct {
    QSize picture, shown;
  } cases[] = {
      {{40, 20}, {40, 20}},    // small enough as it is
      {{320, 80}, {160, 40}},  // scaled down, keeping its shape
      {{65535, 1}, {160, 1}},  // never less than a pixel across
      {{1, 65535}, {1, 160}}, {{2000, 5}, {160, 1}},
  };
  // One pane for all the files, so each has to replace the picture before it, and the unreadable
  // ones at the end have to clear it.
  PicturePreview preview;
  for (const auto& c : cases) {
    QImage sample(c.picture, QImage::Format_RGB32);
    sample.fill(Qt::red);
    ASSERT_TRUE(sample.save(Path("sample.bmp")));
    preview.ShowFile(Path("sample.bmp"));
    ASSERT_FALSE(preview.pixmap().isNull()) << c.picture.width() << " x " << c.picture.height();
    EXPECT_EQ(preview.pixmap().size(), c.shown);
    EXPECT_EQ(preview.pixmap().toImage().pixel(0, 0), qRgb(255, 0, 0));
  }
  // Ten bytes under a bitmap's name, which no reader can make a picture of.
  test::WriteFile(dir_.File("broken.bmp"), Bytes(10, 'x'));
  for (const QString& nothing : {Path("broken.bmp"), Path("missing.bmp"), Path("")}) {
    preview.ShowFile(nothing);
    EXPECT_TRUE(preview.pixmap().isNull());
    EXPECT_EQ(preview.text(), "No preview");
  }
}

TEST_F(WindowTest, DialogsStayWithinTheScreenAndThePreviewNarrowsFirst) {
  // Saved once, the picture is preselected, and previewed, from then on.
  Open(WriteRas("wide.ras", 320, 80, std::vector<std::uint16_t>(320 * 80, 0xF800)));
  SaveAs(Path("wide.bmp"));
  const struct {
    const test::TestScreen& screen;
    bool narrowed;  // whether the preview pane gives up width there
  } cases[] = {
      {test::kUsualScreen, false}, {test::kSmallScreen, true}, {test::kLargeScreen, false}};
  for (const auto& c : cases) {
    // The dialogs are expected on the screen of the window, so the window is moved first and the
    // screen it really is on comes back.
    QScreen* screen = MoveToScreen(c.screen);
    for (const bool save : {false, true}) {
      SCOPED_TRACE(std::string(save ? "save" : "open") + " dialog on " + c.screen.name);
      // Set at the end of the action. It stays false if no dialog came or an ASSERT inside
      // returned early, as either would leave checks undone.
      bool checked = false;
      CancelFileDialog([&](QWidget* dialog) {
        EXPECT_EQ(dialog->screen(), screen);
        // The part of the screen that windows may use, which can be less than the whole.
        const QRect room = screen->availableGeometry();
        const QRect frame = dialog->frameGeometry();
        EXPECT_TRUE(room.contains(frame)) << "frame at " << frame.x() << ", " << frame.y() << ", "
                                          << frame.width() << " x " << frame.height();
        // Every part shows: the folder's files, the buttons, the preview.
        std::vector<QWidget*> parts = {dialog->findChild<QWidget*>(QStringLiteral("stackedWidget")),
                                       dialog->findChild<QWidget*>(QStringLiteral("buttonBox"))};
        auto* preview = dialog->findChild<PicturePreview*>();
        // The open dialog has no preview pane and the save dialog has one.
        EXPECT_EQ(preview != nullptr, save);
        if (preview != nullptr) {
          parts.push_back(preview);
        }
        for (const QWidget* part : parts) {
          ASSERT_NE(part, nullptr);
          EXPECT_TRUE(part->isVisible()) << part->objectName().toStdString();
          // In global coordinates, as the room is. A dialog within the screen is not enough, as a
          // part could still stick out of a dialog too narrow for it.
          EXPECT_TRUE(room.contains(QRect(part->mapToGlobal(QPoint(0, 0)), part->size())))
              << part->objectName().toStdString();
        }
        if (preview != nullptr) {
          // The pane without its frame, the space the picture gets. At 160 x 160 the 320 x 80
          // picture shows as 160 x 40, and in a narrower pane smaller in the same shape.
          const QSize across = preview->contentsRect().size();
          if (c.narrowed) {
            EXPECT_LT(across.width(), PicturePreview::kSide);
            EXPECT_GE(across.width(), PicturePreview::kNarrowestSide);
          } else {
            EXPECT_EQ(across, QSize(PicturePreview::kSide, PicturePreview::kSide));
          }
          // The selected picture fits the pane as it is.
          EXPECT_EQ(preview->pixmap().size(),
                    QSize(320, 80).scaled(across.boundedTo(QSize(160, 160)), Qt::KeepAspectRatio));
        }
        checked = true;
      });
      if (save) {
        DoubleClickPicture();
      } else {
        ClickOpen();
      }
      EXPECT_TRUE(checked);
    }
  }
}

TEST_F(WindowTest, PreviewShowsThePreselectedFileAtOnce) {
  Open(WriteTestPicture());
  QString first_text;
  // Read while the dialog is open, since the pane belongs to it.
  CancelFileDialog(
      [&](QWidget* dialog) { first_text = dialog->findChild<PicturePreview*>()->text(); });
  DoubleClickPicture();
  EXPECT_EQ(first_text, "No preview");  // nothing preselected at the first use

  // Confirms a name, which the next dialog preselects and so previews without a click.
  SaveAs(Path("out.bmp"));
  QPixmap shown;
  CancelFileDialog(
      [&](QWidget* dialog) { shown = dialog->findChild<PicturePreview*>()->pixmap(); });
  DoubleClickPicture();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.size(), QSize(3, 2));
  // Compared with what Qt reads from the saved file, since that file, not the picture in the
  // window, is what the pane shows.
  EXPECT_EQ(shown.toImage().pixel(0, 0), QImage(Path("out.bmp")).pixel(0, 0));
}

TEST_F(WindowTest, SaveBeforeAnyOpenWritesNothing) {
  // The dialog is still confirmed, so it is the missing picture that keeps a file from being
  // written.
  SaveAs(Path("nothing.bmp"));
  EXPECT_TRUE(dir_.Names().empty());
}

TEST_F(WindowTest, EmptyPictureIsSavedAsNoPicture) {
  const Bytes earlier(300, 'e');
  test::WriteFile(dir_.File("kept.bmp"), earlier);

  // A failed first open leaves an empty bitmap in the design-sized view.
  SeenBox seen;
  ConfirmFileDialog(Path("missing.ras"));
  CloseMessageBox(seen);
  ClickOpen();
  ASSERT_TRUE(seen.shown);
  // Unlike in a new window there is a picture now, though an empty one, so the save has to look at
  // its size and not just at whether there is one.
  ASSERT_TRUE(form_.Image1->HasPicture());
  SaveAs(Path("kept.bmp"));
  // The old content has to survive: the file must not be emptied or replaced before it is known
  // that there is nothing to save.
  EXPECT_EQ(test::ReadFile(dir_.File("kept.bmp")), earlier);

  // A picture of height 0 leaves a view that no click reaches; its handler
  // treats the picture the same way.
  Open(WriteRas("flat.ras", 5, 0, {}));
  bool asked = false;
  ConfirmFileDialog(Path("kept.bmp"), [&](QWidget*) { asked = true; });
  // Called directly, since a view of 5 x 0 has no point to click on.
  form_.Image1DblClick();
  // Shows that the handler did ask for a name. The unchanged file is thus not just the result of a
  // dialog that failed to come.
  EXPECT_TRUE(asked);
  EXPECT_EQ(test::ReadFile(dir_.File("kept.bmp")), earlier);
  EXPECT_EQ(dir_.Names().size(), 2u);  // flat.ras and kept.bmp, nothing else
}

TEST_F(WindowTest, OnlyTheLeftButtonsDoubleClickSaves) {
  Open(WriteTestPicture());
  for (const Qt::MouseButton button : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mouseDClick(form_.Image1, button, {}, QPoint(1, 1));
    // Leaves time for a dialog to come up if the click had asked for one.
    QTest::qWait(50);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "button " << button;
  }
  SaveAs(Path("out.bmp"));  // the left button
  // The same window, picture and gesture do save with the left button, so the silence above is due
  // to the button.
  EXPECT_TRUE(std::filesystem::exists(dir_.File("out.bmp")));
}

TEST_F(WindowTest, DoubleClickBesideThePictureDoesNothing) {
  Open(WriteTestPicture());
  QWidget* client = form_.ClientArea()->viewport();
  // The picture covers just 3 x 2 pixels, so this point lies beside it. It would lie within the
  // view of 128 x 128 that the window starts with, so the view has to have shrunk to the picture.
  QTest::mouseDClick(client, Qt::LeftButton, {}, QPoint(100, 100));
  QTest::qWait(50);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, FailedSaveIsShownAndTheWindowGoesOn) {
  Open(WriteTestPicture());
  const QString nowhere = Path("no-such-folder/out.bmp");
  SeenBox seen;
  ConfirmFileDialog(nowhere);
  CloseMessageBox(seen);
  DoubleClickPicture();
  ASSERT_TRUE(seen.shown);
  // The full path again, but without a reason from the system, unlike the text of a failed open.
  EXPECT_EQ(seen.text, "Cannot create file " + nowhere + ".");

  SaveAs(Path("out.bmp"));
  // The picture is still there after the failure and is saved in full.
  EXPECT_EQ(test::ReadFile(dir_.File("out.bmp")), test::SavedBmpOf(dir_.File("picture.ras")));
}

}  // namespace
}  // namespace tolvane
