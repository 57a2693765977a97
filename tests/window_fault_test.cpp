// Faults the window must survive without losing a file, and after each of
// which it still opens and saves correctly.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QScrollBar>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/guarded_call.h"
#include "file_bytes.h"
#include "io/test_hooks.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "resident_memory.h"
#include "window_fixture.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::CloseMessageBox;
using test::ConfirmFileDialog;
using test::ForgetPendingModals;
using test::kCaptionPrefix;
using test::SeenBox;

// Root may write anywhere; a permission fault needs an ordinary user, so a
// test run as root takes the identity of "nobody" while the fault is made.
class AsOrdinaryUser {
 public:
  AsOrdinaryUser() {
    if (geteuid() == 0) {
      EXPECT_EQ(setegid(65534), 0);
      EXPECT_EQ(seteuid(65534), 0);
      switched_ = true;
    }
  }
  ~AsOrdinaryUser() {
    if (switched_) {
      EXPECT_EQ(seteuid(0), 0);
      EXPECT_EQ(setegid(0), 0);
    }
  }

 private:
  bool switched_ = false;
};

class WindowFaultTest : public test::WindowTest {
 protected:
  WindowFaultTest() {
    // Open to the ordinary user too, for the permission faults.
    chmod(dir_.path().c_str(), 0777);
  }

  // Saves through the window and returns what the error box said, if anything.
  SeenBox SaveExpectingError(const QString& path) {
    SeenBox seen;
    ConfirmFileDialog(path);
    CloseMessageBox(seen);
    DoubleClickPicture();
    EXPECT_TRUE(seen.shown) << path.toStdString();
    return seen;
  }

  void ExpectTheWindowStillWorks() {
    const QString ras = WriteRas("after.ras", 2, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF});
    Open(ras);
    EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + ras);
    SaveAs(Path("after.bmp"));
    EXPECT_EQ(test::ReadFile(dir_.File("after.bmp")), test::SavedBmpOf(ras.toStdString()));
  }

  // Names in the folder other than the ones named: a temporary file left
  // behind would show here.
  std::vector<std::string> Strays(std::initializer_list<std::string> expected) {
    std::vector<std::string> strays;
    for (const std::string& name : dir_.Names()) {
      if (std::find(expected.begin(), expected.end(), name) == expected.end()) {
        strays.push_back(name);
      }
    }
    return strays;
  }
};

TEST_F(WindowFaultTest, DiskFillingUpDuringASaveKeepsTheEarlierFile) {
  Open(WriteRas("big.ras", 100, 100, std::vector<std::uint16_t>(100 * 100, 0x1234)));
  const Bytes earlier(300, 'e');
  test::WriteFile(dir_.File("out.bmp"), earlier);

  // A file-size limit makes the write come up short, as a full disk does.
  rlimit original{};
  getrlimit(RLIMIT_FSIZE, &original);
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = original;
  limited.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &limited);
  const SeenBox seen = SaveExpectingError(Path("out.bmp"));
  setrlimit(RLIMIT_FSIZE, &original);
  std::signal(SIGXFSZ, previous_handler);

  EXPECT_EQ(seen.text, "Stream write error.");
  EXPECT_EQ(test::ReadFile(dir_.File("out.bmp")), earlier);
  EXPECT_TRUE(Strays({"big.ras", "out.bmp"}).empty());
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, TwoWindowsSavingToOneNewNameLeaveOneWholePicture) {
  const QString first_ras = WriteRas("first.ras", 3, 2, {1, 2, 3, 4, 5, 6});
  const QString second_ras = WriteRas("second.ras", 2, 1, {0xF800, 0x001F});
  Open(first_ras);
  TForm1 second;
  second.move(form_.pos() + QPoint(40, 40));
  second.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&second));
  ConfirmFileDialog(second_ras);
  QTest::mouseClick(second.Button1, Qt::LeftButton);
  ASSERT_EQ(second.Image1->size(), QSize(2, 1));

  // The first window's save is held when its file is written and about to
  // get the name; meanwhile the second window saves under that name.
  const QString target = Path("shared.bmp");
  int held = 0;
  SeenBox error;
  SetPauseHook([&](std::string_view moment) {
    if (moment != "before-name" || held++ != 0) {
      return;
    }
    EXPECT_FALSE(std::filesystem::exists(target.toStdString()));
    ConfirmFileDialog(target);
    CloseMessageBox(error);  // in case either save fails
    // Input to the program is dropped while a command works: the second
    // save runs as its double click would run it.
    GuardedCall([&] { second.Image1DblClick(); });
    EXPECT_EQ(test::ReadFile(target.toStdString()), test::SavedBmpOf(second_ras.toStdString()));
  });
  ConfirmFileDialog(target);
  DoubleClickPicture();
  SetPauseHook(nullptr);
  ForgetPendingModals();
  EXPECT_GE(held, 2) << "the second save ran while the first was held";
  EXPECT_FALSE(error.shown) << error.text.toStdString();
  // The name holds the picture of the save that named its file last, whole.
  EXPECT_EQ(test::ReadFile(target.toStdString()), test::SavedBmpOf(first_ras.toStdString()));
  EXPECT_TRUE(Strays({"first.ras", "second.ras", "shared.bmp"}).empty());
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, ReadOnlyFileOrFolderIsNotReplaced) {
  Open(WriteTestPicture());
  const Bytes earlier(300, 'e');
  test::WriteFile(dir_.File("locked.bmp"), earlier);
  chmod(dir_.File("locked.bmp").c_str(), 0444);
  std::filesystem::create_directory(dir_.File("locked-folder"));
  chmod(dir_.File("locked-folder").c_str(), 0555);
  {
    AsOrdinaryUser ordinary;
    EXPECT_EQ(SaveExpectingError(Path("locked.bmp")).text,
              "Cannot create file " + Path("locked.bmp") + ".");
    EXPECT_EQ(SaveExpectingError(Path("locked-folder/out.bmp")).text,
              "Cannot create file " + Path("locked-folder/out.bmp") + ".");
  }
  EXPECT_EQ(test::ReadFile(dir_.File("locked.bmp")), earlier);
  EXPECT_TRUE(std::filesystem::is_empty(dir_.File("locked-folder")));
  EXPECT_TRUE(Strays({"picture.ras", "locked.bmp", "locked-folder"}).empty());
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, AwkwardNamesOpenAndSaveTheRightFile) {
  const struct {
    const char* what;
    std::string ras, bmp;
  } cases[] = {
      {"spaces", "my picture.ras", "my picture.bmp"},
      {"letters beyond ASCII", "Bild \xC3\xA4\xC3\xB6\xC3\xBC \xE2\x80\x94 \xE5\x9B\xBE.ras",
       "Bild \xC3\xA4\xC3\xB6\xC3\xBC.bmp"},
      {"bytes that are not UTF-8", "bad\xFF\xFE name.ras", "bad\xFF.bmp"},
  };
  const Bytes expected = test::SavedBmpOf(WriteTestPicture().toStdString());
  for (const auto& c : cases) {
    test::WriteFile(dir_.File(c.ras),
                    test::MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels()));
    // The dialog hands over the name as Qt shows it.
    const QString shown_ras = QFile::decodeName(QByteArray::fromStdString(dir_.File(c.ras)));
    Open(shown_ras);
    EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + shown_ras) << c.what;
    EXPECT_EQ(form_.Image1->size(), QSize(3, 2)) << c.what;

    // Saved over an existing file of that name, which must be the one replaced.
    test::WriteFile(dir_.File(c.bmp), Bytes(10, 'x'));
    SaveAs(QFile::decodeName(QByteArray::fromStdString(dir_.File(c.bmp))));
    EXPECT_EQ(test::ReadFile(dir_.File(c.bmp)), expected) << c.what;
  }
}

TEST_F(WindowFaultTest, NameThatShowsLikeAnotherIsRefusedInBothDialogs) {
  // Qt shows both bytes that are not UTF-8 as the same replacement character.
  const std::string ras_ff = "b\xFF.ras", ras_fe = "b\xFE.ras";
  const std::string bmp_ff = "b\xFF.bmp", bmp_fe = "b\xFE.bmp";
  const Bytes ff(10, 'f'), fe(10, 'e');
  test::WriteFile(dir_.File(ras_ff), test::MakeRas(2, 1, 1, {1, 2}));
  test::WriteFile(dir_.File(ras_fe), test::MakeRas(3, 1, 1, {1, 2, 3}));
  test::WriteFile(dir_.File(bmp_ff), ff);
  test::WriteFile(dir_.File(bmp_fe), fe);
  const QString shown_ras = QFile::decodeName(QByteArray::fromStdString(dir_.File(ras_ff)));
  const QString shown_bmp = QFile::decodeName(QByteArray::fromStdString(dir_.File(bmp_ff)));
  ASSERT_EQ(shown_ras, QFile::decodeName(QByteArray::fromStdString(dir_.File(ras_fe))));

  const QString ras = WriteTestPicture();
  Open(ras);
  SeenBox seen;
  ConfirmFileDialog(shown_ras);
  CloseMessageBox(seen);
  ClickOpen();
  EXPECT_EQ(seen.text, "More than one file is shown as " + shown_ras +
                           "; rename them so that they can be told apart.");
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + ras);
  EXPECT_EQ(form_.Image1->size(), QSize(3, 2));

  EXPECT_EQ(SaveExpectingError(shown_bmp).text,
            "More than one file is shown as " + shown_bmp +
                "; rename them so that they can be told apart.");
  EXPECT_EQ(test::ReadFile(dir_.File(bmp_ff)), ff);
  EXPECT_EQ(test::ReadFile(dir_.File(bmp_fe)), fe);
  EXPECT_TRUE(Strays({"picture.ras", ras_ff, ras_fe, bmp_ff, bmp_fe}).empty());

  // With one of them gone, the name is no longer in doubt.
  std::filesystem::remove(dir_.File(bmp_fe));
  SaveAs(shown_bmp);
  EXPECT_EQ(test::ReadFile(dir_.File(bmp_ff)), test::SavedBmpOf(ras.toStdString()));
}

TEST_F(WindowFaultTest, OnlyRegularFilesAreOpened) {
  // A FIFO that no one writes to would block a plain open for ever; a link
  // to a device that never ends would fill the picture from it.
  ASSERT_EQ(mkfifo(dir_.File("fifo.ras").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir_.File("zero.ras"));
  const QString ras = WriteTestPicture();
  Open(ras);
  for (const QString& path : {Path("fifo.ras"), Path("zero.ras")}) {
    SeenBox seen;
    ConfirmFileDialog(path);
    CloseMessageBox(seen);
    ClickOpen();
    EXPECT_EQ(seen.text, "Cannot open file " + path + ": not a regular file.");
    EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + ras);
    EXPECT_EQ(form_.Image1->size(), QSize(3, 2));
  }
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, UnreadableFileIsReportedWithTheReason) {
  const QString ras = WriteTestPicture();
  const QString locked = WriteRas("locked.ras", 2, 1, {1, 2});
  chmod(dir_.File("locked.ras").c_str(), 0);
  Open(ras);
  SeenBox seen;
  {
    AsOrdinaryUser ordinary;
    ConfirmFileDialog(locked);
    CloseMessageBox(seen);
    ClickOpen();
  }
  EXPECT_EQ(seen.text, "Cannot open file " + locked + ": Permission denied.");
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + ras);
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, FileThatDisappearsBeforeTheLoadIsReported) {
  const QString path = WriteRas("going.ras", 2, 1, {1, 2});
  SeenBox seen;
  ConfirmFileDialog(path, [&](QWidget*) { std::filesystem::remove(dir_.File("going.ras")); });
  CloseMessageBox(seen);
  ClickOpen();
  EXPECT_EQ(seen.text, "Cannot open file " + path + ": No such file or directory.");
  EXPECT_EQ(form_.windowTitle(), "Tolvane 1.0");
  ExpectTheWindowStillWorks();
}

TEST_F(WindowFaultTest, HugeClaimShowsWithoutTheMemoryItClaims) {
  // 65535 x 32767 pixels, 4 GiB, claimed by a 14-byte file.
  test::WriteFile(dir_.File("claim.ras"), test::MakeRas(65535, 32767, 1, {}));
  const std::size_t before = test::ResidentBytes();
  Open(Path("claim.ras"));
  EXPECT_EQ(form_.Image1->size(), QSize(65535, 32767));
  TClientArea* area = form_.ClientArea();
  area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
  const QImage corner = area->viewport()->grab().toImage();
  EXPECT_EQ(corner.pixel(corner.width() - 1, corner.height() - 1), qRgb(0, 0, 0));
  if (test::kMemoryIsMeasurable) {
    EXPECT_LT(test::ResidentBytes() - before, std::size_t{16} << 20);
  }
  ExpectTheWindowStillWorks();
}

// The highest resident size since the last ResetPeakResident(), from
// /proc/self/status.
std::size_t PeakResidentBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stoull(line.substr(6)) * 1024;
    }
  }
  return 0;
}

bool ResetPeakResident() {
  std::ofstream clear_refs("/proc/self/clear_refs");
  clear_refs << "5";
  clear_refs.close();
  return !clear_refs.fail();
}

TEST_F(WindowFaultTest, OpeningHoldsOnePictureAtATime) {
  if (!test::kMemoryIsMeasurable) {
    GTEST_SKIP() << "the sanitizer's own memory hides the program's";
  }
  constexpr std::uint16_t kSide = 4096;
  constexpr std::size_t kPictureBytes = std::size_t{2} * kSide * kSide;  // 32 MiB
  for (const char* name : {"first.ras", "second.ras"}) {
    // Pixels that are not 0, so that every page of the picture is written.
    WriteRas(name, kSide, kSide, std::vector<std::uint16_t>(std::size_t{kSide} * kSide, 0x1234));
  }
  Open(Path("first.ras"));
  if (!ResetPeakResident()) {
    GTEST_SKIP() << "this kernel cannot reset the resident peak";
  }
  const std::size_t shown = test::ResidentBytes();
  Open(Path("second.ras"));
  EXPECT_EQ(form_.windowTitle(), kCaptionPrefix + Path("second.ras"));
  // Both pictures at once would add a whole picture to the peak.
  EXPECT_LT(PeakResidentBytes() - shown, kPictureBytes / 4)
      << "peak " << PeakResidentBytes() << ", shown " << shown;
}

TEST_F(WindowFaultTest, HeightThatOverflowsIsReported) {
  test::WriteFile(dir_.File("overflow.ras"), test::MakeRas(10, 65535, 65535, {}));
  SeenBox seen;
  ConfirmFileDialog(Path("overflow.ras"));
  CloseMessageBox(seen);
  ClickOpen();
  EXPECT_NE(seen.text.indexOf("too large"), -1) << seen.text.toStdString();
  ExpectTheWindowStillWorks();
}

}  // namespace
}  // namespace tolvane
