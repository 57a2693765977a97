// What each way of writing an output promises, where other users, links,
// limits, full disks and streams come in. Saves go through
// SaveBmpFile and conversions through ConvertRasFileToBmp, which share the
// output layer; each case is checked for both.
#include "io/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "base/error.h"
#include "bitmap/bmp_writer.h"
#include "child_process.h"
#include "convert/ras_to_bmp.h"
#include "error_of.h"
#include "fifo_threads.h"
#include "file_bytes.h"
#include "io/run_files.h"
#include "loaded_pictures.h"
#include "ras/ras_loader.h"
#include "ras_builders.h"
#include "syscall_filters.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::ReadFile;
using test::WriteFile;

// An owner who is neither root nor the user that the children become, so that a file of this owner
// is someone else's to both of them.
constexpr uid_t kDaemon = 1;
// One child identity has this as a supplementary group and the other lacks it, so a file's group
// can be put within the writer's reach or out of it.
constexpr gid_t kUsers = 100;

// One way to write an output. Write looks at in_folder first, so convert decides nothing once
// in_folder is set. The text in what goes into failure messages and, in the test of stale
// temporaries, into a folder name, so it has to stay unique and without slashes.
struct Writer {
  const char* what;
  bool convert;    // ConvertRasFileToBmp, else SaveBmpFile
  bool in_folder;  // ConvertRasFile, the name in its open folder, as a batch gives it
};
constexpr Writer kWriters[] = {
    {"save", false, false}, {"convert", true, false}, {"convert in its folder", true, true}};

// Gives each test a folder of its own with one raster file in it, the same picture loaded, and the
// BMP bytes expected of it. Write sends that picture to a path in one of the three ways, and since
// all three are compared with the same expected_, a conversion must give byte for byte what
// loading and saving gives.
class OutputFileTest : public ::testing::Test {
 protected:
  // The input has to be on disk before it is loaded, and is made readable to all because children
  // that have given up root read it again when they convert.
  OutputFileTest() {
    // Reachable by the ordinary users the tests become.
    chmod(dir_.path().c_str(), 0755);
    // At two bytes a pixel this is 100 * 2 * 60 = 12,000 bytes of rows, well above the 4096-byte
    // limit that some tests set, so a write under that limit cannot finish.
    WriteFile(ras_, test::RandomRas(100, 60, 5).file);  // 12 KiB of BMP
    chmod(ras_.c_str(), 0644);
    LoadRasFile(ras_, bitmap_);
    expected_ = test::SavedBmpOf(ras_);
  }

  // Writes the fixture's picture to path and lets any error through to the caller. The path must
  // contain a slash, since the way that works in a folder cuts it there: "/t/case/out.bmp" becomes
  // the open folder "/t/case" and the name "out.bmp".
  void Write(const Writer& writer, const std::string& path) const {
    if (writer.in_folder) {
      const auto slash = path.rfind('/');
      const int folder = open(path.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ConvertRequest request;
      request.input = {AT_FDCWD, ras_, ras_};
      // The whole path is given as the shown name, so that error texts read the same for all the
      // writers and one expected message serves them all. The lambda refers to locals by
      // reference, which holds because the request is used up before this block ends.
      request.output = [&] { return FileAt{folder, path.substr(slash + 1), path}; };
      try {
        ConvertRasFile(request);
      } catch (...) {
        // The folder is closed on the error path too, as many tests make Write fail on purpose and
        // go on in the same process.
        close(folder);
        throw;
      }
      close(folder);
    } else if (writer.convert) {
      ConvertRasFileToBmp(ras_, path);
    } else {
      SaveBmpFile(bitmap_, path);
    }
  }

  // A folder of its own, with that owner and mode, holding a file of
  // `earlier` bytes with that owner, group and mode.
  std::string MakeFile(const std::string& folder, mode_t folder_mode, uid_t owner, gid_t group,
                       mode_t mode) {
    // Callers use the same folder name for case after case, so whatever the last one left is
    // cleared first, and each starts with exactly one file.
    std::filesystem::remove_all(dir_.File(folder));
    std::filesystem::create_directory(dir_.File(folder));
    // The mode is set apart from the creation, because the umask would take bits away from a mode
    // given when the folder is made.
    chmod(dir_.File(folder).c_str(), folder_mode);
    const std::string path = dir_.File(folder + "/out.bmp");
    WriteFile(path, earlier_);
    // The content goes in first, as the final mode may forbid writing, and the owner is set before
    // the mode, since a change of owner can clear set-id bits.
    EXPECT_EQ(chown(path.c_str(), owner, group), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }

  // Follows symbolic links. If the file is missing, the test is marked as failed but goes on with
  // a zeroed result, so later comparisons fail as well instead of reading garbage.
  static struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info;
  }

  // Members are initialised in the order they are declared, and ras_ calls dir_.File, so dir_ must
  // stay ahead of it.
  test::TempDir dir_;
  std::string ras_ = dir_.File("in.ras");
  Bitmap565 bitmap_;
  Bytes expected_;
  // The surplus length matters for writes in place: one that did not cut the file at its new end
  // would leave a tail of 'e' bytes, and the comparison with expected_ would show it.
  Bytes earlier_ = Bytes(50'000, 'e');  // longer than the new file
};

// Cases that make files of other users, and become other users, need root.
#define SKIP_UNLESS_ROOT()                                                             \
  if (geteuid() != 0) {                                                                \
    GTEST_SKIP() << "needs root: makes files of other users and takes their identity"; \
  }

// Cases that become nobody need that user to reach the test's folder.
#define SKIP_UNLESS_NOBODY_REACHES(path)                                                           \
  if (const std::string why = test::WhyUserCannotReach(test::kNobody, test::kNoGroup, path, X_OK); \
      !why.empty()) {                                                                              \
    GTEST_SKIP() << why;                                                                           \
  }

// In the first four cases the writer may write the file but cannot put an equal one in its place:
// it cannot give a file to another owner, or to a group it is not in, or cannot create or replace
// entries in the folder. The result must still have the old owner, group and mode. Root, in the
// last case, can set all of these on a new file.
TEST_F(OutputFileTest, ReplacementKeepsOwnerGroupAndModeWhereverThatCanBeDone) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NOBODY_REACHES(dir_.path());
  // Both identities have the same user and main group and differ in the supplementary groups,
  // which alone decide whether a 0660 file of group kUsers can be written.
  const auto member_of_users = test::AsUser(test::kNobody, test::kNoGroup, {kUsers});
  const auto nobody = test::AsUser(test::kNobody, test::kNoGroup, {test::kNoGroup});
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t owner;
    gid_t group;
    mode_t mode;
    std::function<void()> as;  // none: root
  } cases[] = {
      {"group-shared file, written by another member", 0777, kDaemon, kUsers, 0660,
       member_of_users},
      {"own file in a group the user is not in", 0777, test::kNobody, kUsers, 0640, nobody},
      {"writable file in a folder the user cannot write", 0755, kDaemon, kUsers, 0666, nobody},
      {"someone else's file in a sticky folder", 01777, kDaemon, kUsers, 0666, nobody},
      {"someone else's file, replaced by root", 0755, kDaemon, kUsers, 0640, nullptr},
  };
  for (const auto& c : cases) {
    for (const Writer& writer : kWriters) {
      const std::string what = std::string(c.what) + ", " + writer.what;
      const std::string path = MakeFile("case", c.folder_mode, c.owner, c.group, c.mode);
      // The change of identity happens in a child, so this process stays root and can afterwards
      // read files of mode 0640 and make the next case.
      EXPECT_EQ(test::ErrorInChild([&] { Write(writer, path); }, c.as), "no error") << what;
      const struct stat info = StatOf(path);
      EXPECT_EQ(info.st_uid, c.owner) << what;
      EXPECT_EQ(info.st_gid, c.group) << what;
      // The mask drops the file type and keeps the permission, set-id and sticky bits.
      EXPECT_EQ(info.st_mode & 07777, c.mode) << what;
      EXPECT_EQ(ReadFile(path), expected_) << what;
      // The folder must list just the output, so a temporary left behind by any of the ways fails
      // here.
      EXPECT_EQ(test::NamesIn(dir_.File("case")), std::vector<std::string>{"out.bmp"}) << what;
    }
  }
}

// In a folder open to all, the user could delete or replace a file that is read-only to them.
// These cases pin down that the file's own permissions decide: the write is refused, even for the
// file's owner, and the old content stays.
TEST_F(OutputFileTest, FileTheUserMayNotWriteIsRefusedUpFront) {
  SKIP_UNLESS_ROOT();
  SKIP_UNLESS_NOBODY_REACHES(dir_.path());
  const auto nobody = test::AsUser(test::kNobody, test::kNoGroup, {test::kNoGroup});
  const struct {
    const char* what;
    mode_t folder_mode;
    uid_t owner;
    mode_t mode;
  } cases[] = {
      {"read-only file of someone else", 0777, kDaemon, 0644},
      {"own read-only file", 0777, test::kNobody, 0444},
      {"someone else's read-only file in a sticky folder", 01777, kDaemon, 0644},
  };
  for (const auto& c : cases) {
    for (const Writer& writer : kWriters) {
      const std::string what = std::string(c.what) + ", " + writer.what;
      // The owner's number serves as the group too. The user is not in group kDaemon, so for a
      // 0644 file of kDaemon the last digit counts, which allows reading alone.
      const std::string path = MakeFile("case", c.folder_mode, c.owner, c.owner, c.mode);
      EXPECT_EQ(test::ErrorInChild([&] { Write(writer, path); }, nobody),
                "Cannot create file " + path)
          << what;
      EXPECT_EQ(ReadFile(path), earlier_) << what;
      EXPECT_EQ(test::NamesIn(dir_.File("case")), std::vector<std::string>{"out.bmp"}) << what;
    }
  }
}

// The inode number tells the two methods apart: a file put in place by rename has a new one, a
// file written in place keeps its own. A file with a second name has to be written in place,
// because a rename would leave the other name with the old content.
TEST_F(OutputFileTest, RootReplacesByRenameAndHardLinksAreWrittenInPlace) {
  SKIP_UNLESS_ROOT();
  for (const Writer& writer : kWriters) {
    const std::string path = MakeFile("case", 0755, kDaemon, kUsers, 0640);
    // Taken before the write. The old and the new file exist side by side until the rename, so the
    // new one cannot have been given the same number.
    const ino_t before = StatOf(path).st_ino;
    Write(writer, path);
    EXPECT_NE(StatOf(path).st_ino, before) << writer.what << ": replaced by a new file";

    std::filesystem::create_hard_link(path, dir_.File("case/second.bmp"));
    // The old bytes are put back so that the second write has something to change, and the inode
    // is noted after this step, so it is the one that both names share just before the write.
    WriteFile(path, earlier_);
    const ino_t linked = StatOf(path).st_ino;
    Write(writer, path);
    EXPECT_EQ(StatOf(path).st_ino, linked) << writer.what;
    EXPECT_EQ(StatOf(path).st_nlink, 2u) << writer.what;
    // Reading through the other name shows that the new bytes reached the shared file and not just
    // the name that was written.
    EXPECT_EQ(ReadFile(dir_.File("case/second.bmp")), expected_) << writer.what;
  }
}

// The second link forces a write in place, where there is no untouched old copy to fall back on. A
// writer that simply began would replace the first 4096 bytes and then fail, so the limit has to
// be met before the first byte is written.
TEST_F(OutputFileTest, InPlaceWriteFindsTheFileSizeLimitBeforeChangingAByte) {
  for (const Writer& writer : kWriters) {
    const std::string path = MakeFile("case", 0755, geteuid(), getegid(), 0644);
    std::filesystem::create_hard_link(path, dir_.File("case/second.bmp"));
    EXPECT_EQ(test::ErrorUnderFileSizeLimit(4096, [&] { Write(writer, path); }),
              "Stream write error")
        << writer.what;
    EXPECT_EQ(ReadFile(path), earlier_) << writer.what;
  }
}

// The disk holds 96 * 1024 = 98,304 bytes, of which the old file takes about 60,000. The new
// picture needs 200 * 400 * 2 = 160,000 bytes of rows, so it fits neither beside the old file nor
// over it. Both ways must report the failure and leave the old bytes alone.
TEST_F(OutputFileTest, FullDiskIsFoundBeforeAnOldByteChanges) {
  // A small file system of its own, in a mount namespace of the child's.
  const std::string disk = dir_.File("disk");
  std::filesystem::create_directory(disk);
  // Runs in the child before the test's body. The mount belongs to that child's namespace, so each
  // round mounts an empty disk on the same folder and this process does not see it.
  const auto small_disk = [&] {
    test::OwnMountNamespace();
    if (mount("tolvane-test", disk.c_str(), "tmpfs", 0, "size=96k") != 0) {
      throw std::runtime_error("cannot mount a small disk");
    }
  };
  Bitmap565 big;
  big.SetSize(200, 400);  // 160 KiB: more than the disk holds
  for (const bool linked : {false, true}) {
    // As the disk can be seen in the child alone, the checks are made there too, and each finding
    // leaves the child as the text of an exception. "no error" therefore means that every check
    // passed.
    const std::string result = test::ErrorInChild(
        [&] {
          const std::string path = disk + "/out.bmp";
          const Bytes earlier(60'000, 'e');
          WriteFile(path, earlier);
          if (linked) {
            std::filesystem::create_hard_link(path, disk + "/second.bmp");
          }
          // The save is expected to fail, so its error is caught here and compared. Letting it out
          // would end the child before the old file is looked at.
          const std::string error = test::ErrorOf([&] { SaveBmpFile(big, path); });
          if (error != "Stream write error") {
            throw Error("the save gave: " + error);
          }
          if (ReadFile(path) != earlier) {
            throw Error("the old file changed");
          }
          if (test::NamesIn(disk).size() != (linked ? 2u : 1u)) {
            throw Error("a temporary file was left");
          }
        },
        small_disk);
    // A preparation that throws is reported with this prefix, which separates a machine that
    // cannot run the test from a failure of the code under test.
    if (result.starts_with("cannot prepare")) {
      GTEST_SKIP() << "needs a mount namespace of its own: " << result;
    }
    EXPECT_EQ(result, "no error") << (linked ? "in place" : "by rename");
  }
}

// A temporary whose name was made by lengthening the output's name or path would go past the
// system's limits here, so this shows that neither new files nor replacements depend on such room.
TEST_F(OutputFileTest, LongestPathAndNameSaveAndReplace) {
  // A path of 4095 bytes (the most that open takes) and a name of 255.
  const std::string name = std::string(255 - 4, 'n') + ".bmp";
  std::string folder = dir_.path();
  // Folders of at most 200 bytes each fill what the name leaves.
  for (std::size_t left = 4095 - folder.size() - 1 - name.size(); left > 0;) {
    // Each folder costs its name and a slash. With a test folder of 19 bytes, 4095 - 19 - 1 - 255
    // = 3820 are left. Eighteen folders take 201 each and leave 202; another full one would leave
    // 1, so it gets 199 letters, and the last 2 bytes become "/d".
    std::size_t length = std::min<std::size_t>(200, left - 1);
    if (left - (length + 1) == 1) {
      --length;  // a lone byte left over could not make a folder
    }
    folder.append("/").append(length, 'd');
    std::filesystem::create_directory(folder);
    left -= length + 1;
  }
  const std::string path = folder + "/" + name;
  // Guards the arithmetic above: a path even one byte shorter would no longer test the limit.
  ASSERT_EQ(path.size(), 4095u);
  for (const Writer& writer : kWriters) {
    // Each writer starts without the file, which is no error for remove if it is already missing,
    // so that both the new and the replaced case are run for each.
    std::filesystem::remove(path);
    Write(writer, path);
    EXPECT_EQ(ReadFile(path), expected_) << writer.what << ", new";
    WriteFile(path, earlier_);
    Write(writer, path);
    EXPECT_EQ(ReadFile(path), expected_) << writer.what << ", replaced";
    EXPECT_EQ(test::NamesIn(folder), std::vector<std::string>{name});
  }
}

// A plain open of a FIFO for writing waits until someone reads, so a writer that did this would
// hang. The refusal must come at once and read like that of any other output that cannot be
// created.
TEST_F(OutputFileTest, FifoWithNoReaderIsRefusedAtOnce) {
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const Writer& writer : kWriters) {
    EXPECT_EQ(test::ErrorInChild([&] { Write(writer, fifo); }), "Cannot create file " + fifo)
        << writer.what;
  }
}

// A name such as /dev/fd/5 has to mean the open stream itself, with its position, append flag and
// access mode. Opening the name anew would give a regular file a fresh position at 0 and could
// allow writing where the descriptor does not.
TEST_F(OutputFileTest, NamesOfOpenDescriptorsAreWrittenAsThoseStreams) {
  const std::string fifo = dir_.File("out.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = dir_.File("log.txt");
  const Bytes prefix = {'0', '1', '2', '3', '4', '5', '6', '7'};
  for (const Writer& writer : kWriters) {
    // The skip is needed because Write would cut the path at its last slash and look for the
    // number in the folder.
    if (writer.in_folder) {
      continue;  // a name in a folder is that folder's entry, not a descriptor of this process
    }
    for (const std::string prefix_path : {"/dev/fd/", "/proc/self/fd/"}) {
      const std::string what = prefix_path + ", " + writer.what;
      {
        // The reader has to be there first, as the open for writing on the next line waits for
        // one.
        test::FifoReader reader(fifo);
        const int fd = open(fifo.c_str(), O_WRONLY);
        Write(writer, prefix_path + std::to_string(fd));
        // The reader sees the end of the data once the last writing descriptor is closed, so this
        // comes before Take, which collects all that arrived.
        close(fd);
        EXPECT_EQ(reader.Take(), expected_) << what << ", pipe";
      }
      // Appended where the stream appends, at its position where it does not.
      for (const bool append : {true, false}) {
        WriteFile(file, prefix);
        const int fd = open(file.c_str(), O_WRONLY | (append ? O_APPEND : 0));
        // An appending stream ignores this position and starts at the end, byte 8. The other
        // stream starts at byte 3 and overwrites the digits from '3' on.
        lseek(fd, 3, SEEK_SET);
        Write(writer, prefix_path + std::to_string(fd));
        // Asked of the caller's own descriptor, which also shows that Write left it open. The
        // position moves only if the bytes went through the same open stream, so a separate open
        // of the file would leave it at 3.
        const off_t position = lseek(fd, 0, SEEK_CUR);
        close(fd);
        // What must be left of the prefix: all 8 bytes when appending, "012" otherwise. The
        // picture is longer than the 5 digits it covers, so none of them shows after it.
        Bytes wanted(prefix.begin(), prefix.begin() + (append ? 8 : 3));
        wanted.insert(wanted.end(), expected_.begin(), expected_.end());
        EXPECT_EQ(ReadFile(file), wanted) << what << (append ? ", appended" : ", at 3");
        EXPECT_EQ(position, static_cast<off_t>(wanted.size())) << what;
      }
      // The file can be written by its path, but this descriptor cannot be written to, and that
      // has to settle it.
      const int read_only = open(file.c_str(), O_RDONLY);
      const std::string name = prefix_path + std::to_string(read_only);
      EXPECT_EQ(test::ErrorOf([&] { Write(writer, name); }), "Cannot create file " + name);
      close(read_only);
    }
  }
}

// Runs each writer with unnamed temporaries refused, through three stages on one path: a new file,
// a replacement and a failed replacement. Named temporaries must give the same results and leave
// no entry behind, even after the failure.
TEST_F(OutputFileTest, NamedTemporariesWhereFileSystemsLackUnnamedOnes) {
  for (const Writer& writer : kWriters) {
    const std::string path = dir_.File("out.bmp");
    std::filesystem::remove(path);
    // Applied in the child, so the refusal ends with it and this process keeps its own system
    // calls.
    const auto no_unnamed = [] { test::RefuseUnnamedTemporaries(); };
    const std::string result = test::ErrorInChild([&] { Write(writer, path); }, no_unnamed);
    if (result.starts_with("cannot prepare")) {
      GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "no error") << writer.what << ", new";
    EXPECT_EQ(ReadFile(path), expected_);
    WriteFile(path, earlier_);
    // An unusual mode, with no rights for the group but some for others, which a default mode
    // would hardly match by chance.
    chmod(path.c_str(), 0604);
    EXPECT_EQ(test::ErrorInChild([&] { Write(writer, path); }, no_unnamed), "no error");
    EXPECT_EQ(ReadFile(path), expected_) << writer.what << ", replaced";
    EXPECT_EQ(StatOf(path).st_mode & 07777, 0604u);
    WriteFile(path, earlier_);
    EXPECT_EQ(test::ErrorInChild([&] { Write(writer, path); },
                                 [&] {
                                   no_unnamed();
                                   // By default this signal kills a process that writes past its
                                   // file size limit. Ignored, it lets the write fail with an
                                   // error that the code can report.
                                   std::signal(SIGXFSZ, SIG_IGN);
                                   const rlimit limit{4096, 4096};
                                   setrlimit(RLIMIT_FSIZE, &limit);
                                 }),
              "Stream write error");
    EXPECT_EQ(ReadFile(path), earlier_) << writer.what << ", failed";
    // in.ras is the fixture's input in the same folder; any further name would be a temporary that
    // was not removed.
    EXPECT_EQ(test::NamesIn(dir_.path()), (std::vector<std::string>{"in.ras", "out.bmp"}))
        << writer.what;
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Fills a folder with leftovers that look alike, writes one output there with unnamed temporaries
// refused, and compares the names that remain. The first three cases must go. Each of the others
// lacks one of the signs of an abandoned temporary and must stay.
TEST_F(OutputFileTest, StaleNamedTemporariesOfAKilledRunAreRemoved) {
  // Only a file that may be one of ours goes: old, unlocked and holding
  // what a temporary of a BMP holds while it is written.
  Bytes text = {'p', 'r', 'e', 'c', 'i', 'o', 'u', 's', '\n'};
  // Half of the file includes the header, which still tells the full length, so this is shorter
  // than its header says, while longer below is one byte more.
  Bytes part(expected_.begin(),
             expected_.begin() + static_cast<std::ptrdiff_t>(expected_.size() / 2));
  Bytes longer = expected_;
  longer.push_back('!');
  // The flag old sets the file's times an hour back, and stays tells what is expected. Whether a
  // writer still lives is not in the table: the test holds a lock on the name ending in bb.
  const struct {
    const char* name;
    Bytes content;
    bool old;
    bool stays;
    bool linked = false;  // a second name elsewhere in the folder
  } cases[] = {
      {".tolvane-00000000000000aa", {}, true, false},            // killed before its first write
      {".tolvane-00000000000000ab", part, true, false},          // killed amid its rows
      {".tolvane-00000000000000ac", expected_, true, false},     // killed before its name
      {".tolvane-00000000000000ad", text, true, true},           // the user's own
      {".tolvane-00000000000000ae", longer, true, true},         // more than its header says
      {".tolvane-00000000000000af", Bytes(100, 0), true, true},  // no picture's header
      {".tolvane-00000000000000bb", part, true, true},           // old, but its writer lives
      {".tolvane-00000000000000cc", part, false, true},          // made after this run began
      {".tolvane-notes.txt", {}, true, true},                    // not such a name
      {".tolvane-00000000000000dd", part, true, true, true},     // a link to a file elsewhere
  };
  for (const Writer& writer : kWriters) {
    // Each writer gets a folder of its own, since the cleaning by the one before would have
    // removed the files that must go.
    const std::string folder = dir_.File(std::string("o-") + writer.what);
    std::filesystem::create_directory(folder);
    std::vector<std::string> staying = {"out.bmp"};
    for (const auto& c : cases) {
      const std::string path = folder + "/" + c.name;
      WriteFile(path, c.content);
      if (c.old) {
        // Sets both the access and the modification time. Without it the file counts as just made,
        // which is what the case ending in cc relies on.
        const timespec hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), hour_ago, 0), 0);
      }
      if (c.stays) {
        staying.push_back(c.name);
      }
      if (c.linked) {
        // The second name does not begin like a temporary, so it is expected to stay in any case;
        // its use is to raise the link count of the first to two.
        const std::string elsewhere = std::string("kept-") + c.name;
        ASSERT_EQ(link(path.c_str(), (folder + "/" + elsewhere).c_str()), 0);
        staying.push_back(elsewhere);
      }
    }
    // The names are compared as a list, so their order counts as well.
    std::sort(staying.begin(), staying.end());
    // The lock belongs to this open of the file, so an attempt through another open, as the child
    // makes, finds it taken. It plays the living writer and must be held until the child has
    // ended.
    const int alive = open((folder + "/.tolvane-00000000000000bb").c_str(), O_RDONLY);
    ASSERT_EQ(flock(alive, LOCK_EX), 0);
    const std::string result = test::ErrorInChild([&] { Write(writer, folder + "/out.bmp"); },
                                                  [] { test::RefuseUnnamedTemporaries(); });
    close(alive);
    if (result.starts_with("cannot prepare")) {
      GTEST_SKIP() << result;
    }
    EXPECT_EQ(result, "no error");
    EXPECT_EQ(ReadFile(folder + "/out.bmp"), expected_);
    EXPECT_EQ(test::NamesIn(folder), staying) << writer.what;
    // The list of names would not show a file that was emptied or rewritten, so the user's text is
    // read back as well.
    EXPECT_EQ(ReadFile(folder + "/.tolvane-00000000000000ad"), text) << writer.what;
  }
}

// Opens 1500 outputs before it commits the first, so that as many named temporaries exist at the
// same time. A fixed number of places to keep track of them would run out or lose some.
TEST_F(OutputFileTest, MoreNamedTemporariesAtOnceThanAnyFixedTable) {
  constexpr int kFiles = 1500;
  const std::string folder = dir_.File("many");
  std::filesystem::create_directory(folder);
  const std::string result = test::ErrorInChild(
      [&] {
        std::vector<std::unique_ptr<OutputFile>> files;
        // Opening and committing are separate loops on purpose; in one loop there would be a
        // single temporary at a time.
        for (int i = 0; i < kFiles; ++i) {
          files.push_back(std::make_unique<OutputFile>(folder + "/" + std::to_string(i) + ".bmp"));
          files.back()->Open(expected_.size());
        }
        for (auto& file : files) {
          file->Write(expected_.data(), expected_.size());
          file->Commit();
        }
      },
      [] {
        rlimit files{};
        getrlimit(RLIMIT_NOFILE, &files);
        // A process may raise its soft limit up to the hard one without privileges. The aim is 4 *
        // 1500 = 6000 descriptors, or the hard limit if that is lower.
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kFiles);
        setrlimit(RLIMIT_NOFILE, &files);
        // Asks for two descriptors per file and 50 to spare, 3050 in all. With fewer, the opens
        // could fail for a reason this test is not about, so it is skipped.
        if (files.rlim_cur < 2 * kFiles + 50) {
          throw std::runtime_error("too few descriptors");
        }
        test::RefuseUnnamedTemporaries();
      });
  if (result.starts_with("cannot prepare")) {
    GTEST_SKIP() << result;
  }
  EXPECT_EQ(result, "no error");
  EXPECT_EQ(test::NamesIn(folder).size(), static_cast<std::size_t>(kFiles));
  // The last file opened is the likeliest to suffer from a table that filled up, so its content is
  // checked and not just its name.
  EXPECT_EQ(ReadFile(folder + "/1499.bmp"), expected_);
}

// Reserving space by setting the length first is a precaution, so a file system that refuses it
// must not make the write fail. The refusal is set up in the child, for a new file and for one
// that exists.
TEST_F(OutputFileTest, ADiskThatCannotGrowAFileByTruncatingIsWrittenWithoutReserving) {
  for (const Writer& writer : kWriters) {
    for (const bool exists : {false, true}) {
      const std::string path = dir_.File("out.bmp");
      std::filesystem::remove(path);
      if (exists) {
        // At 100 bytes the old file is shorter than the new one, so the case is about growing a
        // file and not about cutting one.
        WriteFile(path, Bytes(100, 'e'));
      }
      const std::string result =
          test::ErrorInChild([&] { Write(writer, path); }, [] { test::RefuseChangingFileSizes(); });
      if (result.starts_with("cannot prepare")) {
        GTEST_SKIP() << result;
      }
      EXPECT_EQ(result, "no error") << writer.what << (exists ? ", replaced" : ", new");
      EXPECT_EQ(ReadFile(path), expected_);
    }
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// Reads one extended attribute of the path itself, without following a link. The length is kept
// because a value may hold zero bytes, as the ACL does. A missing attribute and one over 256 bytes
// both give "(none)".
std::string Attribute(const std::string& path, const char* name) {
  char value[256];
  const ssize_t size = lgetxattr(path.c_str(), name, value, sizeof value);
  return size < 0 ? "(none)" : std::string(value, static_cast<std::size_t>(size));
}

// Makes an ext4 image once and mounts it in a child for each round, so the test does not depend on
// what the folder's own file system supports. Each child sets attributes on an old file, replaces
// it and reports what it finds.
TEST_F(OutputFileTest, AReplacedFileKeepsItsAclAndExtendedAttributes) {
  SKIP_UNLESS_ROOT();
  const std::string image = dir_.File("ext4.img");
  const std::string disk = dir_.File("disk");
  std::filesystem::create_directory(disk);
  if (std::system(("truncate -s 16M " + image + " && mkfs.ext4 -q -F " + image + " >/dev/null 2>&1")
                      .c_str()) != 0) {
    GTEST_SKIP() << "cannot make an ext4 image (mkfs.ext4 missing?)";
  }
  // An access ACL: the owner rw, user 1000 r, the group r, mask r, others nothing.
  const auto entry = [](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    Bytes bytes(8);
    std::memcpy(&bytes[0], &tag, 2);
    std::memcpy(&bytes[2], &perm, 2);
    std::memcpy(&bytes[4], &id, 4);
    return bytes;
  };
  // The version comes first, in 4 bytes, followed by the five entries in ascending order of tag: 4
  // + 5 * 8 = 44 bytes in all.
  Bytes acl = {2, 0, 0, 0};
  for (const Bytes& part : {entry(0x01, 6, ~0u), entry(0x02, 4, 1000), entry(0x04, 4, ~0u),
                            entry(0x10, 4, ~0u), entry(0x20, 0, ~0u)}) {
    acl.insert(acl.end(), part.begin(), part.end());
  }
  const std::string acl_text(acl.begin(), acl.end());
  // Where an attribute cannot be given to a new file, the old one is
  // written in place and keeps them all.
  for (const bool settable : {true, false}) {
    for (const Writer& writer : kWriters) {
      const std::string result = test::ErrorInChild(
          [&] {
            const std::string path = disk + "/out.bmp";
            WriteFile(path, earlier_);
            // The sizes leave out the closing zero, so "scanner 7" is 9 bytes and is read back
            // without one. Setting a trusted attribute takes privileges, one reason why the test
            // needs root.
            if (lsetxattr(path.c_str(), "user.origin", "scanner 7", 9, 0) != 0 ||
                lsetxattr(path.c_str(), "trusted.kept", "t", 1, 0) != 0 ||
                lsetxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) !=
                    0) {
              throw std::runtime_error("cannot set attributes");
            }
            struct stat before {};
            stat(path.c_str(), &before);
            Write(writer, path);
            struct stat after {};
            stat(path.c_str(), &after);
            // All findings go into one line, with the inode telling a rename from a write in
            // place, so that a single comparison shows everything that was lost.
            const std::string got =
                std::string(after.st_ino != before.st_ino ? "renamed" : "in place") + ", " +
                Attribute(path, "user.origin") + ", " + Attribute(path, "trusted.kept") + ", acl " +
                (Attribute(path, "system.posix_acl_access") == acl_text ? "kept" : "lost") +
                ", mode " + std::to_string(after.st_mode & 0777) +
                (ReadFile(path) == expected_ ? ", written" : ", wrong bytes");
            // Thrown in the good case too, because the text of an exception is the way out of the
            // child.
            throw Error(got);
          },
          [&, settable] {
            test::MountedImage("mount -o loop " + image + " " + disk)();
            if (!settable) {
              test::RefuseSettingAttributes();
            }
          });
      if (result.starts_with("cannot prepare")) {
        GTEST_SKIP() << "needs a loop-mounted ext4 image: " << result;
      }
      // With an ACL, the group digit of the mode shows the mask, so owner rw, mask r and others
      // nothing give 0640. Both sides print it in decimal, as 6 * 64 + 4 * 8 = 416.
      EXPECT_EQ(result, std::string(settable ? "renamed" : "in place") +
                            ", scanner 7, t, acl kept, mode " + std::to_string(0640) + ", written")
          << writer.what;
    }
  }
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// On a file system that ignores case, "Pic.bmp" finds the existing "pic.BMP". The check must be
// called with the folder's identity, the name as the request spelled it, and a warning that file
// identities cannot be relied on. If it throws, the existing file must stay as it was.
TEST_F(OutputFileTest, TheCallersCheckOfAnExistingOutputGetsItsFolderNameAndWhetherIdentitiesHold) {
  SKIP_UNLESS_ROOT();
  const std::string disk = dir_.File("disk");
  // Another input of the run, which the output of this one reaches under
  // another spelling: the caller tells it by folder and name.
  const auto check = [&](const std::string& folder_path) {
    const Bytes other(300, 'o');
    WriteFile(folder_path + "/pic.BMP", other);
    const int folder = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat folder_info {};
    fstat(folder, &folder_info);
    std::string seen;
    // The two forms name the same file, once by the open folder and a bare name and once by a full
    // path, and the check has to receive the same folder and name from both.
    for (const bool presume_new : {true, false}) {
      ConvertRequest request;
      request.input = {.folder = AT_FDCWD, .name = ras_, .shown = "Pic.ras"};
      request.output = [&] {
        return presume_new ? FileAt{folder, "Pic.bmp", "Pic.bmp"}
                           : FileAt{AT_FDCWD, folder_path + "/Pic.bmp", "Pic.bmp"};
      };
      request.check_existing_output = [&](const ExistingOutput& found) {
        seen += std::string(found.identity_unreliable ? "unreliable" : "reliable") + ", " +
                (found.folder == FileIdentity::Of(folder_info) ? "its folder" : "another folder") +
                ", " + found.name + "; ";
        throw Error("refused");
      };
      // The check adds to seen while the conversion runs, before ErrorOf returns, so its text
      // comes ahead of the error: "unreliable, its folder, Pic.bmp; refused".
      seen += test::ErrorOf([&] { ConvertRasFile(request); });
      seen += ReadFile(folder_path + "/pic.BMP") == other ? ", kept\n" : ", lost\n";
    }
    // A file this run made, met again under the same spelling, is known by
    // its stamp there too.
    RunFiles run;
    ConvertRequest made;
    made.input = {.folder = AT_FDCWD, .name = ras_, .shown = "Pic.ras"};
    made.output = [&] { return FileAt{folder, "X.bmp", "X.bmp"}; };
    made.run_files = &run;
    ConvertRasFile(made);
    // The same request with the same RunFiles object: the first call made X.bmp, so the second
    // must be refused as a clash within the run instead of replacing the file.
    seen += test::ErrorOf([&] { ConvertRasFile(made); }) + "\n";
    close(folder);
    return seen;
  };
  const std::string result =
      test::OnAnExfatDisk(dir_.path(), disk, [&] { throw Error(check(disk)); });
  if (result.starts_with("skip: ")) {
    GTEST_SKIP() << result.substr(6);
  }
  // The first two lines come from the two forms of the name and are equal; the third is the
  // repeated output. The name shown is the spelling asked for, not the "pic.BMP" on the disk.
  EXPECT_EQ(result,
            "unreliable, its folder, Pic.bmp; refused, kept\n"
            "unreliable, its folder, Pic.bmp; refused, kept\n"
            "X.bmp is also the output of another input\n");
}

// Two inputs whose outputs differ in case alone would overwrite each other here. The second must
// be refused with the first left whole, both for full paths and for names in an open folder.
TEST_F(OutputFileTest, OnADiskThatIgnoresCaseARunKeepsTheFirstOfTwoOutputs) {
  SKIP_UNLESS_ROOT();
  const std::string disk = dir_.File("disk");
  const std::string other_ras = dir_.File("other.ras");
  // A picture other than the fixture's, so that comparing the output with expected_ tells whose
  // bytes it holds.
  WriteFile(other_ras, test::RandomRas(100, 60, 6).file);
  const std::string result = test::OnAnExfatDisk(dir_.path(), disk, [&] {
    std::string outcome;
    {
      RunFiles run;
      ConvertRequest first;
      first.input = {.folder = AT_FDCWD, .name = ras_, .shown = "A.ras"};
      first.output = [&] {
        return FileAt{.folder = AT_FDCWD, .name = disk + "/A.bmp", .shown = "A.bmp"};
      };
      first.run_files = &run;
      ConvertRasFile(first);
      // The copy takes over run_files, so both requests belong to one run; without the shared
      // record the second would count as an ordinary replacement. Input and output are then set
      // anew.
      ConvertRequest second = first;
      second.input = {.folder = AT_FDCWD, .name = other_ras, .shown = "a.ras"};
      second.output = [&] {
        return FileAt{.folder = AT_FDCWD, .name = disk + "/a.bmp", .shown = "a.bmp"};
      };
      outcome = test::ErrorOf([&] { ConvertRasFile(second); });
      outcome += ReadFile(disk + "/A.bmp") == expected_ ? "; the first kept" : "; the first lost";
      outcome += ", " + std::to_string(test::NamesIn(disk).size()) + " file";
      // The same for names in an open folder, as ras2bmp gives them,
      // which are taken as new without a look first.
      const int folder = open(disk.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      first.output = [&] { return FileAt{folder, "B.bmp", "B.bmp"}; };
      ConvertRasFile(first);
      second.output = [&] { return FileAt{folder, "b.bmp", "b.bmp"}; };
      outcome += "; " + test::ErrorOf([&] { ConvertRasFile(second); });
      outcome += ReadFile(disk + "/B.bmp") == expected_ ? "; the first kept" : "; the first lost";
      // Two files by now, A.bmp and B.bmp; a third would be a temporary or a second entry made
      // under the other spelling.
      outcome += ", " + std::to_string(test::NamesIn(disk).size()) + " files";
      close(folder);
    }
    throw Error(outcome);
  });
  if (result.starts_with("skip: ")) {
    GTEST_SKIP() << result.substr(6);
  }
  EXPECT_EQ(result,
            "a.bmp is also the output of another input; the first kept, 1 file; "
            "b.bmp is also the output of another input; the first kept, 2 files");
}

}  // namespace
}  // namespace tolvane

namespace tolvane {
namespace {

// A file whose length is known only at the end, written each way: it ends
// at its furthest byte, however long the file it replaces was.
TEST(OutputFileLengthAtEndTest, EachWayEndsTheFileAtTheBytesWritten) {
  struct Case {
    const char* what;
    bool existing;     // a longer file is there already
    bool second_link;  // which makes it an overwrite in place
    bool commit;
  };
  const Case cases[] = {
      {"new", false, false, true},
      {"replaced", true, false, true},
      {"in place", true, true, true},
      {"new, not committed", false, false, false},
      {"replaced, not committed", true, false, false},
  };
  const Bytes old(300000, 0xEE);
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::string path = dir.File("log");
    if (c.existing) {
      WriteFile(path, old);
    }
    if (c.second_link) {
      ASSERT_EQ(link(path.c_str(), dir.File("other").c_str()), 0);
    }
    Bytes expected;
    {
      OutputFile file(path);
      file.OpenOfLengthAtEnd();
      // A second link is the one thing in these cases that calls for writing in place, so the two
      // flags must agree.
      EXPECT_EQ(file.InPlace(), c.second_link) << c.what;
      for (int i = 0; i < 1000; ++i) {
        const std::string line = "line " + std::to_string(i) + "\n";
        file.Write(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
        expected.insert(expected.end(), line.begin(), line.end());
      }
      // Zeros skipped at the end count as written, also those put at a place.
      file.WriteZeros(5);
      // expected does not hold the five zeros yet, so they are added to the offset: the seven
      // start at 8890 + 5 = 8895, right after them.
      file.WriteZerosAt(expected.size() + 5, 7);
      expected.insert(expected.end(), 12, 0);
      if (c.commit) {
        EXPECT_EQ(file.Commit(), OutputFile::Result::kWritten) << c.what;
      }
    }
    if (c.commit) {
      EXPECT_EQ(ReadFile(path), expected) << c.what;
    } else if (c.existing) {
      EXPECT_EQ(ReadFile(path), old) << c.what;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
    // One name for the output if there is one, and one for the second link, so "in place" gives 2
    // and "new, not committed" gives 0. Any temporary left would raise the count.
    EXPECT_EQ(dir.Names().size(), (c.commit || c.existing ? 1u : 0u) + (c.second_link ? 1u : 0u))
        << c.what;
  }
}

// A stream cannot be taken back or put in place at the end, so its bytes must pass on with each
// Write. The short text fits into the pipe's buffer, which lets one thread write and then read.
TEST(OutputFileLengthAtEndTest, AStreamIsWrittenAsItGoes) {
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const std::string name = "/dev/fd/" + std::to_string(pipe_ends[1]);
  {
    OutputFile file(name);
    file.OpenOfLengthAtEnd();
    const std::string text = "one line\n";
    file.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    char got[32] = {};
    // Read before the commit on purpose. If the bytes were held back until then, this call would
    // wait, as the writing end is still open.
    ASSERT_EQ(read(pipe_ends[0], got, sizeof got), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(std::string(got), text);
    file.Commit();
  }
  // Comes after the block, so the descriptor that the name refers to stays open for as long as the
  // OutputFile uses it.
  close(pipe_ends[1]);
  close(pipe_ends[0]);
}

}  // namespace
}  // namespace tolvane
