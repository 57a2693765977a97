// The thumbnailer run as a file manager runs it: the command line of the
// .thumbnailer file with its %s, %i and %o filled in.

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "gtest/gtest.h"
#include "io/file_source.h"
#include "ras_builders.h"
#include "resident_memory.h"
#include "temp_dir.h"
#include "thumbnailer/thumbnail.h"

extern char** environ;

namespace tolvane::test {
namespace {

// The .thumbnailer file's keys.
std::string EntryValue(const std::string& key) {
  std::ifstream entry(THUMBNAILER_ENTRY);
  std::string line;
  while (std::getline(entry, line)) {
    if (line.starts_with(key + "=")) {
      return line.substr(key.size() + 1);
    }
  }
  return "";
}

struct ThumbnailerRun {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  double seconds = 0;
  long max_resident_kib = 0;
  std::string err;  // what it wrote on its standard error
};

// Runs the Exec line for a thumbnail of `size` from `input` to `output`. The
// program is the one just built, as the line's own (an installed path) is
// not there yet; its arguments are the line's, as it gives them. `runner`,
// where given, is a command that runs it (found in PATH).
ThumbnailerRun RunThumbnailer(int size, const std::string& input, const std::string& output,
                              std::vector<std::string> runner = {}) {
  std::istringstream exec(EntryValue("Exec"));
  std::vector<std::string> args;
  for (std::string word; exec >> word;) {
    if (word == "%s") {
      word = std::to_string(size);
    } else if (word == "%i") {
      word = input;
    } else if (word == "%o") {
      word = output;
    }
    args.push_back(word);
  }
  EXPECT_FALSE(args.empty());
  if (args.empty()) {
    return {};
  }
  args[0] = THUMBNAILER_PATH;
  args.insert(args.begin(), runner.begin(), runner.end());
  std::vector<char*> argv;
  for (auto& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  const int err = memfd_create("thumbnailer-err", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    close(err);
    ADD_FAILURE() << "cannot start " << argv[0];
    return {};
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  ThumbnailerRun run;
  char text[4096];
  for (ssize_t got;
       (got = pread(err, text, sizeof text, static_cast<off_t>(run.err.size()))) > 0;) {
    run.err.append(text, static_cast<std::size_t>(got));
  }
  close(err);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.max_resident_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

// Far below any picture here, well above the program with Qt's libraries.
constexpr long kResidentBoundKib = 64 * 1024;

void ReportFigures(const std::string& name, const ThumbnailerRun& run) {
  std::printf("%s: %.3f s, %ld KiB resident at most\n", name.c_str(), run.seconds,
              run.max_resident_kib);
  if (kMemoryIsMeasurable) {
    EXPECT_LT(run.max_resident_kib, kResidentBoundKib) << name;
  }
}

// A ras header claiming `width` x (factor_a * factor_b) pixels, followed by
// `pixel_bytes` bytes of pixels: written ones for a small file, a hole (read
// as black) for a large one, so that gigabytes cost no disk.
bool WriteRas(const std::string& path, std::uint16_t width, std::uint16_t factor_a,
              std::uint16_t factor_b, std::uint64_t pixel_bytes, std::uint16_t fill = 0) {
  std::vector<std::uint16_t> pixels(fill == 0 ? 0 : pixel_bytes / 2, fill);
  WriteFile(path, MakeRas(width, factor_a, factor_b, pixels));
  return truncate(path.c_str(), static_cast<off_t>(14 + pixel_bytes)) == 0;
}

TEST(ThumbnailerEntry, RunsTheProgramForTheRasType) {
  const std::string exec = EntryValue("Exec");
  EXPECT_TRUE(exec.starts_with(EntryValue("TryExec") + " ")) << exec;
  EXPECT_TRUE(exec.starts_with("/")) << "file managers find the program by its full path: " << exec;
  EXPECT_TRUE(exec.ends_with("/tolvane-thumbnailer -s %s %i %o")) << exec;
  EXPECT_EQ(EntryValue("MimeType"), "image/x-tolvane-ras;");
  std::ifstream mime(MIME_PACKAGE);
  const std::string package((std::istreambuf_iterator<char>(mime)), {});
  EXPECT_NE(package.find("<mime-type type=\"image/x-tolvane-ras\">"), std::string::npos);
}

struct Picture {
  const char* name;
  std::uint16_t width, factor_a, factor_b;
  int size;
  int thumbnail_width, thumbnail_height;
};

void PrintTo(const Picture& picture, std::ostream* out) {
  *out << picture.name;
}

class ThumbnailOf : public testing::TestWithParam<Picture> {};

// Pictures in holes: their size, not their pixels, is what matters here.
TEST_P(ThumbnailOf, KeepsTheAspectAtTheSizeAsked) {
  const Picture& picture = GetParam();
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("out.png");
  const std::uint64_t pixel_bytes =
      std::uint64_t{2} * picture.width * picture.factor_a * picture.factor_b;
  if (!WriteRas(input, picture.width, picture.factor_a, picture.factor_b, pixel_bytes)) {
    GTEST_SKIP() << "this file system takes no file of " << pixel_bytes << " bytes";
  }
  const ThumbnailerRun run = RunThumbnailer(picture.size, input, output);
  ASSERT_EQ(run.status, 0);
  const QImage thumbnail(QString::fromStdString(output), "PNG");
  ASSERT_FALSE(thumbnail.isNull());
  EXPECT_EQ(thumbnail.width(), picture.thumbnail_width);
  EXPECT_EQ(thumbnail.height(), picture.thumbnail_height);
  EXPECT_EQ(thumbnail.pixel(0, 0), qRgb(0, 0, 0));
  ReportFigures(picture.name, run);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, ThumbnailOf,
    testing::Values(Picture{"wide_65535x1", 65535, 1, 1, 128, 128, 1},
                    Picture{"square_16384x16384", 16384, 128, 128, 256, 256, 256},
                    Picture{"full_4GiB_65535x32767", 65535, 1, 32767, 128, 128, 64},
                    Picture{"tall_40x1000", 40, 10, 100, 256, 10, 256},
                    Picture{"small_4x6_not_blown_up", 4, 2, 3, 128, 4, 6},
                    Picture{"large_size_asked", 3000, 20, 100, 1024, 1024, 683}),
    [](const testing::TestParamInfo<Picture>& info) { return std::string(info.param.name); });

// A picture whose left half is red and right half blue, its bottom quarter
// green, comes out so, the right way up and round: the channels widened to 8
// bits, opaque.
TEST(Thumbnailer, ShowsThePictureItReads) {
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("out.png");
  constexpr int kWidth = 300, kHeight = 200;
  std::vector<std::uint16_t> pixels;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      pixels.push_back(y >= 150 ? 0x07E0 : x < kWidth / 2 ? 0xF800 : 0x001F);
    }
  }
  WriteFile(input, MakeRas(kWidth, 2, 100, pixels));
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  ASSERT_EQ(run.status, 0);
  const QImage thumbnail(QString::fromStdString(output), "PNG");
  ASSERT_EQ(thumbnail.size(), QSize(128, 85));
  EXPECT_TRUE(thumbnail.hasAlphaChannel()) << "thumbnails are PNGs with an alpha channel";
  EXPECT_EQ(thumbnail.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(thumbnail.pixel(127, 0), qRgb(0, 0, 255));
  EXPECT_EQ(thumbnail.pixel(0, 84), qRgb(0, 255, 0));
  EXPECT_EQ(thumbnail.pixel(127, 84), qRgb(0, 255, 0));
  ReportFigures("real_300x200", run);
}

// Counts what a source is asked for, and passes it on.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(ByteSource& source) : source_(source) {}
  std::size_t Read(std::uint8_t* data, std::size_t size) override {
    sequential += size;
    return source_.Read(data, size);
  }
  bool CanReadAt() const override { return source_.CanReadAt(); }
  std::size_t ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) override {
    positioned += size;
    ++reads;
    return source_.ReadAt(offset, data, size);
  }
  std::uint64_t Size() const override { return source_.Size(); }

  std::uint64_t sequential = 0, positioned = 0, reads = 0;

 private:
  ByteSource& source_;
};

// Only the header is read in order; then a few rows for each row of the
// thumbnail, each by one positioned read, and nothing else of the picture.
TEST(Thumbnailer, ReadsOnlyTheRowsItSamples) {
  TempDir dir;
  const std::string input = dir.File("in.ras");
  constexpr std::uint64_t kRowBytes = 2 * 65535;
  if (!WriteRas(input, 65535, 1, 32767, kRowBytes * 32767)) {
    GTEST_SKIP() << "this file system takes no file of 4 GiB";
  }
  FileSource file(input, FileSource::Kind::kRegularOnly);
  CountingSource source(file);
  const QImage thumbnail = MakeThumbnail(source, 128);
  ASSERT_EQ(thumbnail.size(), QSize(128, 64));
  EXPECT_EQ(source.sequential, 14u);
  EXPECT_GE(source.reads, 64u);
  EXPECT_LE(source.reads, 3u * 64);
  EXPECT_EQ(source.positioned, source.reads * kRowBytes);
  std::printf("4 GiB picture: %llu rows read of 32767\n",
              static_cast<unsigned long long>(source.reads));
}

struct Unreadable {
  const char* name;
  std::function<void(const std::string& path)> make;
};

void PrintTo(const Unreadable& file, std::ostream* out) {
  *out << file.name;
}

class ThumbnailerRefuses : public testing::TestWithParam<Unreadable> {};

// Exit 1 and nothing written: file managers then show the type's icon.
TEST_P(ThumbnailerRefuses, FilesWithoutAPicture) {
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("out.png");
  GetParam().make(input);
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  EXPECT_EQ(run.status, 1);
  struct stat ignored {};
  EXPECT_NE(lstat(output.c_str(), &ignored), 0) << "an output was left";
  for (const auto& name : dir.Names()) {
    EXPECT_EQ(name, "in.ras") << "left behind";
  }
  ReportFigures(GetParam().name, run);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ThumbnailerRefuses,
    testing::Values(
        // A header claiming 65535 x 32767 pixels, 4 GiB, and nothing after it.
        Unreadable{"claim_of_4GiB",
                   [](const std::string& path) { WriteRas(path, 65535, 1, 32767, 0); }},
        Unreadable{"short_file",
                   [](const std::string& path) {
                     WriteRas(path, 300, 2, 100, 2 * 300 * 200 - 1, 0x1234);
                   }},
        Unreadable{"png_file",
                   [](const std::string& path) {
                     QImage png(64, 48, QImage::Format_RGB32);
                     png.fill(Qt::white);
                     png.save(QString::fromStdString(path), "PNG");
                   }},
        Unreadable{"text_file",
                   [](const std::string& path) {
                     WriteFile(path, Bytes{'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l',
                                           'd', '!', '\n', 'x', 'y'});
                   }},
        Unreadable{"no_pixels_0x0", [](const std::string& path) { WriteRas(path, 0, 0, 0, 0); }},
        Unreadable{"shorter_than_a_header",
                   [](const std::string& path) { WriteFile(path, Bytes(9, 1)); }},
        Unreadable{"missing", [](const std::string&) {}},
        Unreadable{"folder", [](const std::string& path) { mkdir(path.c_str(), 0700); }},
        // Not opened to wait for a writer that never comes.
        Unreadable{"fifo", [](const std::string& path) { mkfifo(path.c_str(), 0600); }}),
    [](const testing::TestParamInfo<Unreadable>& info) { return std::string(info.param.name); });

// The picture is never lost to its own thumbnail, whatever names the two.
TEST(Thumbnailer, RefusesAnOutputThatIsTheInput) {
  const std::vector<std::pair<const char*, std::function<std::string(const TempDir&)>>> outputs = {
      {"the same name", [](const TempDir& dir) { return dir.File("in.ras"); }},
      {"another spelling", [](const TempDir& dir) { return dir.File(".//in.ras"); }},
      {"a symbolic link",
       [](const TempDir& dir) {
         symlink("in.ras", dir.File("out.png").c_str());
         return dir.File("out.png");
       }},
      {"a hard link",
       [](const TempDir& dir) {
         link(dir.File("in.ras").c_str(), dir.File("out.png").c_str());
         return dir.File("out.png");
       }},
  };
  for (const auto& [name, make_output] : outputs) {
    TempDir dir;
    const std::string input = dir.File("in.ras");
    const Bytes picture = MakeRas(3, 1, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x8410});
    WriteFile(input, picture);
    const ThumbnailerRun run = RunThumbnailer(128, input, make_output(dir));
    EXPECT_EQ(run.status, 1) << name;
    EXPECT_EQ(run.err, "tolvane-thumbnailer: " + input + ": the output would replace the input\n")
        << name;
    EXPECT_EQ(ReadFile(input), picture) << name;
  }
}

// A FIFO is refused unopened, and the line says why.
TEST(Thumbnailer, SaysThatAFifoIsNoRegularFile) {
  TempDir dir;
  const std::string input = dir.File("fifo.ras"), output = dir.File("out.png");
  ASSERT_EQ(mkfifo(input.c_str(), 0600), 0);
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tolvane-thumbnailer: " + input + ": Cannot open file " + input +
                         ": not a regular file\n");
}

// A failure names the file and gives the system's reason.
TEST(Thumbnailer, SaysWhyAnOutputCannotBeMade) {
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("missing/out.png");
  WriteFile(input, MakeRas(1, 1, 1, {0x1234}));
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "tolvane-thumbnailer: " + input + ": Cannot create file " + output +
                         ": No such file or directory\n");
}

}  // namespace
}  // namespace tolvane::test

namespace tolvane::test {
namespace {

// The caller's own descriptor of a file it made (as a thumbnail service
// makes its output, exclusively, and reads the thumbnail back through it).
struct HeldFile {
  explicit HeldFile(const std::string& path)
      : fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600)) {}
  ~HeldFile() { close(fd); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  Bytes Read() const {
    Bytes bytes;
    std::uint8_t block[4096];
    for (ssize_t got;
         (got = pread(fd, block, sizeof block, static_cast<off_t>(bytes.size()))) > 0;) {
      bytes.insert(bytes.end(), block, block + got);
    }
    return bytes;
  }
  int fd;
};

// Whether `program` is found in PATH.
bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (access((folder + "/" + program).c_str(), X_OK) == 0) {
      return true;
    }
  }
  return false;
}

Bytes Picture3x2() {
  return MakeRas(3, 1, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0, 0x8410});
}

QImage PngOf(const Bytes& bytes) {
  return QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "PNG");
}

// The thumbnail reaches the descriptor of the caller that made the file:
// written into that very file, which keeps its one name.
TEST(ThumbnailerIntoHeldFile, WritesTheFileTheCallerHolds) {
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("held.png");
  WriteFile(input, Picture3x2());
  HeldFile held(output);
  ASSERT_GE(held.fd, 0);
  struct stat before {};
  fstat(held.fd, &before);
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  ASSERT_EQ(run.status, 0) << run.err;
  const Bytes through_descriptor = held.Read();
  const QImage thumbnail = PngOf(through_descriptor);
  ASSERT_EQ(thumbnail.size(), QSize(3, 2)) << through_descriptor.size() << " bytes read";
  EXPECT_EQ(thumbnail.pixel(0, 0), qRgb(255, 0, 0));
  EXPECT_EQ(ReadFile(output), through_descriptor);
  struct stat after {};
  ASSERT_EQ(stat(output.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0600u) << "the caller's permission bits are kept";
  for (const auto& name : dir.Names()) {
    EXPECT_TRUE(name == "in.ras" || name == "held.png") << "left behind: " << name;
  }
}

// A failure leaves the caller's file there and empty: no thumbnail.
TEST(ThumbnailerIntoHeldFile, LeavesItEmptyOnAFailure) {
  struct Failure {
    const char* name;
    std::vector<std::string> runner;
    int status;
  };
  const std::vector<Failure> failures = {
      {"no picture in the input", {}, 1},
      // The file-size limit stops the write part way: what was written goes.
      {"a write cut short", {"prlimit", "--fsize=40", "--"}, 1},
      // SIGTERM arrives as the thumbnail is written: it ends the program,
      // and what was written goes.
      {"a signal during the write",
       {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
        "inject=pwrite64:signal=SIGTERM", "--"},
       128 + SIGTERM},
  };
  for (const auto& [name, runner, status] : failures) {
    TempDir dir;
    const std::string input = dir.File("in.ras"), output = dir.File("held.png");
    WriteFile(input, runner.empty() ? Bytes{'n', 'o', 't', ' ', 'r', 'a', 's'} : Picture3x2());
    HeldFile held(output);
    ASSERT_GE(held.fd, 0);
    if (!runner.empty() && !InPath(runner[0])) {
      std::printf("skipped %s: %s is not installed\n", name, runner[0].c_str());
      continue;
    }
    const ThumbnailerRun run = RunThumbnailer(128, input, output, runner);
    // Where tracing is not allowed (a container's rules), strace says so.
    if (!runner.empty() && runner[0] == "strace" && run.err.find("strace:") != std::string::npos) {
      std::printf("skipped %s: %s cannot run here: %s\n", name, runner[0].c_str(), run.err.c_str());
      continue;
    }
    EXPECT_EQ(run.status, status) << name << ": " << run.err;
    EXPECT_EQ(held.Read().size(), 0u) << name;
    struct stat info {};
    EXPECT_EQ(stat(output.c_str(), &info), 0) << name << ": the caller's file has gone";
    EXPECT_EQ(info.st_size, 0) << name;
  }
}

// A file with content is never written over where it is: it is replaced
// whole by a new file, so whoever holds it still reads its old content.
TEST(ThumbnailerIntoHeldFile, ReplacesAFileWithContentWhole) {
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("out.png");
  WriteFile(input, Picture3x2());
  HeldFile held(output);
  ASSERT_GE(held.fd, 0);
  const Bytes old{'o', 'l', 'd'};
  ASSERT_EQ(pwrite(held.fd, old.data(), old.size(), 0), 3);
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(PngOf(ReadFile(output)).size(), QSize(3, 2));
  EXPECT_EQ(held.Read(), old);
}

// Another user's empty file is not written where it is (root only: the
// file is given to nobody).
TEST(ThumbnailerIntoHeldFile, LeavesAnotherUsersFileToTheRename) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to give a file to another user";
  }
  TempDir dir;
  const std::string input = dir.File("in.ras"), output = dir.File("out.png");
  WriteFile(input, Picture3x2());
  HeldFile held(output);
  ASSERT_GE(held.fd, 0);
  ASSERT_EQ(fchown(held.fd, 65534, 65534), 0);
  const ThumbnailerRun run = RunThumbnailer(128, input, output);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(held.Read().size(), 0u);
  EXPECT_EQ(PngOf(ReadFile(output)).size(), QSize(3, 2));
}

}  // namespace
}  // namespace tolvane::test
