/*
 * Checks the conversion of a ras file to a BMP file against the bytes test::SavedBmpOf gives for
 * the same input. ConvertThrough sets up one kind of input and output, runs the converter and
 * collects the result, and the main test sends each sample picture through each entry of kWays.
 * The other tests cover failures and refusals, which must leave existing files as they were,
 * standard input and output, and several threads at once. Cases that replace standard streams or
 * the current folder run in a child process, since these belong to the whole process.
 */
#include "convert/ras_to_bmp.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "base/error.h"
#include "child_process.h"
#include "error_of.h"
#include "fifo_threads.h"
#include "file_bytes.h"
#include "loaded_pictures.h"
#include "ras_builders.h"
#include "temp_dir.h"

namespace tolvane {
namespace {

using test::Bytes;
using test::MakeRas;
using test::ReadFile;
using test::WriteFile;

class RasToBmpTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

// A file of random pixels, cut after `kept` pixel bytes when given.
Bytes RandomRas(std::uint16_t width, std::uint32_t rows, std::optional<std::size_t> kept = {}) {
  // The seed is fixed, so equal arguments give equal bytes on each run and a failure can be
  // repeated.
  test::RandomRas ras(width, rows, 11);
  if (kept) {
    ras.CutAfter(*kept);
  }
  return ras.file;
}

// How the input comes and how the output goes: each takes another way
// through the converter (rows from the bottom up, rows to their places, the
// whole picture at once) and through the output (rename, in place, stream).
struct Way {
  const char* what;
  bool fifo_in;
  // These describe what stands at the output path before the conversion: nothing, an ordinary
  // file, a file with a second name, or a FIFO.
  enum { kNewFile, kReplaced, kHardLinked, kFifo } out;
};

constexpr Way kWays[] = {
    {"file to a new file", false, Way::kNewFile},
    {"file to a replaced file", false, Way::kReplaced},
    {"file in place", false, Way::kHardLinked},
    {"file to a FIFO", false, Way::kFifo},
    {"FIFO to a new file", true, Way::kNewFile},
    {"FIFO in place", true, Way::kHardLinked},
    {"FIFO to a FIFO", true, Way::kFifo},
};

// Converts `ras` that way and returns the bytes that came out.
Bytes ConvertThrough(const test::TempDir& dir, const Bytes& ras, const Way& way) {
  // Starts from an empty folder, because an output left by the previous way would turn a new file
  // into a replaced one.
  std::filesystem::remove_all(dir.File("way"));
  std::filesystem::create_directory(dir.File("way"));
  const std::string in = dir.File("way/in.ras");
  const std::string out = dir.File("way/out.bmp");
  // Declared out here so that the writer lives until the function returns; inside the branch it
  // would be gone before the conversion reads from the FIFO.
  std::optional<test::FifoWriter> writer;
  if (way.fifo_in) {
    mkfifo(in.c_str(), 0600);
    writer.emplace(in, ras);
  } else {
    WriteFile(in, ras);
  }
  if (way.out == Way::kFifo) {
    mkfifo(out.c_str(), 0600);
    // The reader has to be there before the converter opens the FIFO: opening the write end with
    // no reader either waits or fails.
    test::FifoReader reader(out);
    ConvertRasFileToBmp(in, out);
    return reader.Take();
  }
  if (way.out != Way::kNewFile) {
    // Longer than any new file here, so that a missing cut shows.
    WriteFile(out, Bytes(2'000'000, 'o'));
  }
  // Renaming a finished file over the output would leave the second name with the old bytes. Equal
  // contents under both names therefore show that the file was written in place.
  if (way.out == Way::kHardLinked) {
    std::filesystem::create_hard_link(out, dir.File("way/second-link.bmp"));
  }
  ConvertRasFileToBmp(in, out);
  if (way.out == Way::kHardLinked) {
    EXPECT_EQ(ReadFile(dir.File("way/second-link.bmp")), ReadFile(out)) << way.what;
  }
  return ReadFile(out);
}

TEST_F(RasToBmpTest, WritesExactlyWhatTheWindowSavesEveryWay) {
  // Rows go through the converter and the loader in batches; these cross
  // and end on both, counted from the top and from the bottom.
  constexpr std::uint16_t kWidth = 100;
  const std::size_t row = 2 * kWidth;
  const auto load_batch = static_cast<std::uint32_t>(test::BatchRowsFor(kWidth));
  // The converter's batch for pictures of the size made here.
  const auto batch = static_cast<std::uint32_t>(
      test::BatchRowsFor(kWidth, ConvertBatchBytes(row * (3 * load_batch + 7))));
  // Odd widths need 2 fill bytes in each BMP row and even ones none. Keeping 2 * batch + 7 of 3 *
  // batch + 7 rows leaves exactly one batch without data at the bottom, so the data begins on a
  // batch boundary when counted from there. The 63 bytes of the 7 pixel wide picture are four rows
  // of 14 bytes, three pixels and one lone byte. The short header still gives 3 x 2, with no
  // pixels behind it.
  const struct {
    const char* what;
    Bytes file;
  } cases[] = {
      {"test picture", MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels())},
      {"width 1", RandomRas(1, 7)},
      {"width 2", RandomRas(2, 5)},
      {"width 5", RandomRas(5, 4)},
      {"three batches and a part", RandomRas(kWidth, 3 * batch + 7)},
      {"wide rows", RandomRas(65535, 3)},
      {"ends in a later batch, inside a row", RandomRas(333, 901, 333 * 2 * 549 + 123)},
      {"ends on a batch's end", RandomRas(kWidth, 3 * batch, 2 * batch * row)},
      {"ends one byte after a batch", RandomRas(kWidth, 3 * batch, 2 * batch * row + 1)},
      {"ends on a batch's end from the bottom",
       RandomRas(kWidth, 3 * batch + 7, (2 * batch + 7) * row)},
      {"ends one byte after it", RandomRas(kWidth, 3 * batch + 7, (2 * batch + 7) * row + 1)},
      {"ends on a loader batch's end", RandomRas(kWidth, 3 * load_batch, 2 * load_batch * row)},
      {"ends on a lone byte", RandomRas(7, 9, 63)},
      {"only a header", MakeRas(40, 2, 50, {})},
      {"short header", {1, 2, 3, 2, 0, 3, 0, 1}},
  };
  for (const auto& c : cases) {
    const std::string ras = dir_.File("in.ras");
    WriteFile(ras, c.file);
    // Made once for each input, so every way is held to the same bytes.
    const Bytes expected = test::SavedBmpOf(ras);
    for (const Way& way : kWays) {
      EXPECT_EQ(ConvertThrough(dir_, c.file, way), expected) << c.what << ", " << way.what;
    }
  }
}

TEST_F(RasToBmpTest, DeviceTargetIsWrittenFrontToBack) {
  const std::string ras = dir_.File("in.ras");
  WriteFile(ras, RandomRas(9, 9));
  // Nothing can be read back from the null device, so the check is that no exception comes.
  EXPECT_NO_THROW(ConvertRasFileToBmp(ras, "/dev/null"));
}

TEST_F(RasToBmpTest, FailuresLeaveTheEarlierFileAlone) {
  const std::string ras = dir_.File("in.ras");
  const std::string bmp = dir_.File("out.bmp");
  const Bytes earlier(500, 'e');
  WriteFile(bmp, earlier);

  // Each row is 131070 bytes and 2 of fill, and 32768 rows of 131072 bytes make exactly 2^32, more
  // than the 32-bit size field of a BMP can hold. The ras file itself is just its 14-byte header.
  WriteFile(ras, MakeRas(65535, 32768, 1, {}));  // 4 GiB: too large for BMP
  EXPECT_THROW(ConvertRasFileToBmp(ras, bmp), Error);
  EXPECT_EQ(ReadFile(bmp), earlier);

  // 64 rows of 128 bytes are 8192 bytes of pixels, twice the limit below, so the output fails
  // partway. The input is written here, outside the limit.
  WriteFile(ras, RandomRas(64, 64));
  EXPECT_EQ(test::ErrorUnderFileSizeLimit(4096, [&] { ConvertRasFileToBmp(ras, bmp); }),
            "Stream write error");
  EXPECT_EQ(ReadFile(bmp), earlier);
  EXPECT_EQ(dir_.Names().size(), 2u) << "no temporary file is left";
}

TEST_F(RasToBmpTest, EmptyPictureIsRefusedAndTouchesNothing) {
  ASSERT_EQ(mkfifo(dir_.File("no-writer.ras").c_str(), 0600), 0);
  // Seven bytes end just before factor_b, so the height is unknown and the conversion is refused.
  // One byte more is enough, as the short header in the comparison test above shows. The first two
  // files do carry pixels, so it is the size in the header that makes them empty.
  const struct {
    const char* what;
    std::optional<Bytes> file;  // none: the FIFO with no writer
    const char* message;
  } cases[] = {
      {"height 0", MakeRas(4, 0, 3, {1, 2, 3}),
       "the picture is empty (4 \u00D7 0); nothing written"},
      {"width 0", MakeRas(0, 2, 3, {1, 2, 3}),
       "the picture is empty (0 \u00D7 6); nothing written"},
      {"no bytes", Bytes{}, "the file is empty"},
      {"header ends before the height", Bytes{1, 2, 3, 2, 0, 3, 0},
       "the file ends inside its header, after 7 of 14 bytes"},
      {"FIFO with no writer", std::nullopt, "the file is empty"},
  };
  const Bytes earlier(100, 'e');
  for (const auto& c : cases) {
    const std::string ras = c.file ? dir_.File("in.ras") : dir_.File("no-writer.ras");
    if (c.file) {
      WriteFile(ras, *c.file);
    }
    // Written afresh for each case, so that damage done by one case cannot show up in the next.
    WriteFile(dir_.File("existing.bmp"), earlier);
    EXPECT_EQ(test::ErrorOf([&] { ConvertRasFileToBmp(ras, dir_.File("existing.bmp")); }),
              c.message)
        << c.what;
    EXPECT_EQ(ReadFile(dir_.File("existing.bmp")), earlier) << c.what;
    // The same input again, now to a name that does not exist yet: the refusal must not create it
    // either.
    EXPECT_EQ(test::ErrorOf([&] { ConvertRasFileToBmp(ras, dir_.File("new.bmp")); }), c.message);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("new.bmp"))) << c.what;
  }
}

TEST_F(RasToBmpTest, OutputThatIsTheInputUnderAnotherNameIsRefused) {
  const std::string ras = dir_.File("in.ras");
  const Bytes picture = MakeRas(test::kTestWidth, 1, test::kTestHeight, test::TestPixels());
  WriteFile(ras, picture);
  // The target of a symbolic link is resolved from the link's own folder, so the bare name is
  // enough.
  std::filesystem::create_symlink("in.ras", dir_.File("link.bmp"));
  std::filesystem::create_hard_link(ras, dir_.File("hard.bmp"));
  std::filesystem::create_directory(dir_.File("sub"));
  // Leads from the subfolder back to its parent, so that sub/up/in.ras is the input by yet another
  // path.
  std::filesystem::create_directory_symlink(dir_.path(), dir_.File("sub/up"));
  // Taken after the links are made, so that any name a refused run adds or removes shows in the
  // comparison below.
  const auto names = dir_.Names();
  for (const std::string& out :
       {ras, dir_.path() + "//in.ras", dir_.path() + "/./sub/../in.ras", dir_.File("link.bmp"),
        dir_.File("hard.bmp"), dir_.File("sub/up/in.ras"), "/dev/fd/" + std::string("IN")}) {
    std::string target = out;
    std::optional<int> opened;
    // IN marks the place of a descriptor number that is known only once the file is open. The open
    // does not truncate, as that would empty the input before the converter sees it.
    if (out.ends_with("IN")) {
      // The input's own descriptor, as a stream name.
      opened = open(ras.c_str(), O_WRONLY);
      target = "/dev/fd/" + std::to_string(*opened);
    }
    EXPECT_EQ(test::ErrorOf([&] { ConvertRasFileToBmp(ras, target); }),
              "the output would replace the input")
        << target;
    if (opened) {
      close(*opened);
    }
    EXPECT_EQ(ReadFile(ras), picture) << target;
    EXPECT_EQ(dir_.Names(), names) << target;
  }
}

// Runs ConvertRasFileToBmp("-", "-") in a child whose standard input and
// output are `in` and `out`; returns the child's error message or "".
std::string ConvertStandardStreams(int in, int out) {
  // The dup2 calls take place in the child, so the test program keeps its own standard input and
  // output.
  return test::ErrorInChild([&] { ConvertRasFileToBmp("-", "-"); },
                            [&] {
                              dup2(in, STDIN_FILENO);
                              dup2(out, STDOUT_FILENO);
                            });
}

TEST_F(RasToBmpTest, DashIsStandardInputAndOutput) {
  const std::string ras = dir_.File("in.ras");
  WriteFile(ras, RandomRas(300, 200));
  const Bytes expected = test::SavedBmpOf(ras);
  const Bytes before = Bytes{'l', 'o', 'g', '\n'};
  mkfifo(dir_.File("in.fifo").c_str(), 0600);
  mkfifo(dir_.File("out.fifo").c_str(), 0600);
  for (const bool pipe_in : {false, true}) {
    for (const auto* out_kind : {"pipe", "truncated file", "appended file"}) {
      const std::string what = std::string(pipe_in ? "pipe" : "file") + " to " + out_kind;
      std::optional<test::FifoWriter> writer;
      int in = -1;
      if (pipe_in) {
        // The writer comes before the open below, since a blocking open of a FIFO for reading
        // waits until someone opens it for writing.
        writer.emplace(dir_.File("in.fifo"), ReadFile(ras));
        in = open(dir_.File("in.fifo").c_str(), O_RDONLY);
      } else {
        in = open(ras.c_str(), O_RDONLY);
      }
      const std::string out_path =
          dir_.File(std::string(out_kind) == "pipe" ? "out.fifo" : "out.bmp");
      std::optional<test::FifoReader> reader;
      int out = -1;
      if (std::string(out_kind) == "pipe") {
        // For the same reason the reader comes before the open for writing.
        reader.emplace(out_path);
        out = open(out_path.c_str(), O_WRONLY);
      } else {
        WriteFile(out_path, before);
        const bool append = std::string(out_kind) == "appended file";
        // Truncating drops the earlier line and appending keeps it, so the two files must end up
        // different: the BMP alone, or the line followed by the BMP.
        out = open(out_path.c_str(), O_WRONLY | (append ? O_APPEND : O_TRUNC));
      }
      EXPECT_EQ(ConvertStandardStreams(in, out), "no error") << what;
      // Both ends are closed here before Take, because a FIFO's reader sees the end of the data
      // only when no process has the write end open any more.
      close(in);
      close(out);
      if (reader) {
        EXPECT_EQ(reader->Take(), expected) << what;
      } else {
        Bytes wanted = std::string(out_kind) == "appended file" ? before : Bytes{};
        wanted.insert(wanted.end(), expected.begin(), expected.end());
        EXPECT_EQ(ReadFile(out_path), wanted) << what;
      }
    }
  }
}

TEST_F(RasToBmpTest, StandardInputThatIsTheOutputIsRefused) {
  const std::string ras = dir_.File("in.ras");
  const Bytes picture = RandomRas(5, 5);
  WriteFile(ras, picture);
  // With a dash on one side there are no two names to compare, so the refusal has to come from the
  // open file itself. The second half turns the roles around, with the input's file as standard
  // output.
  const int in = open(ras.c_str(), O_RDONLY);
  EXPECT_EQ(
      test::ErrorInChild([&] { ConvertRasFileToBmp("-", ras); }, [&] { dup2(in, STDIN_FILENO); }),
      "the output would replace the input");
  // Opened for appending and not truncated, so the picture is still whole when the conversion
  // starts.
  const int out = open(ras.c_str(), O_WRONLY | O_APPEND);
  EXPECT_EQ(
      test::ErrorInChild([&] { ConvertRasFileToBmp(ras, "-"); }, [&] { dup2(out, STDOUT_FILENO); }),
      "the output would replace the input");
  close(in);
  close(out);
  EXPECT_EQ(ReadFile(ras), picture);
}

TEST_F(RasToBmpTest, FilesNamedDashAreReachedAsDotSlash) {
  // A bare dash would mean the standard streams, so the converter gets this file as ./- instead.
  // Such relative names need the right current folder, which is changed in the child alone.
  const std::string ras = dir_.File("-");
  WriteFile(ras, RandomRas(5, 5));
  std::filesystem::create_directory(dir_.File("out"));
  // Relative names: run where the files are.
  EXPECT_EQ(test::ErrorInChild([&] { ConvertRasFileToBmp("./-", "out/-"); },
                               [&] { std::filesystem::current_path(dir_.path()); }),
            "no error");
  EXPECT_EQ(ReadFile(dir_.File("out/-")), test::SavedBmpOf(ras));
}

TEST_F(RasToBmpTest, SeveralThreadsConvertAtOnce) {
  constexpr int kThreads = 8;
  std::vector<Bytes> expected;
  for (int i = 0; i < kThreads; ++i) {
    const std::string ras = dir_.File("in" + std::to_string(i) + ".ras");
    // Widths 50 to 57 give each thread a picture of its own size, so data mixed up between threads
    // would show in the outputs.
    WriteFile(ras, RandomRas(static_cast<std::uint16_t>(50 + i), 300));
    // An earlier file at each output makes even the first round replace something.
    WriteFile(dir_.File("out" + std::to_string(i) + ".bmp"), Bytes(10, 'x'));
    expected.push_back(test::SavedBmpOf(ras));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run. The rest
    // is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        const std::string n = std::to_string(i);
        // A non-empty message counts as a failure. The counter is atomic because all the threads
        // may add to it at once.
        if (!test::ErrorOf([&] {
               ConvertRasFileToBmp(dir_.File("in" + n + ".ras"), dir_.File("out" + n + ".bmp"));
             }).empty()) {
          ++failures;
        }
      }
    });
  }
  // The outputs and the counter are read only after the joins, when no thread can still be
  // writing.
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(ReadFile(dir_.File("out" + std::to_string(i) + ".bmp")), expected[i]);
  }
  // Eight inputs and eight outputs make 16 names after 160 conversions.
  EXPECT_EQ(dir_.Names().size(), 2u * kThreads) << "no temporary file is left";
}

}  // namespace
}  // namespace tolvane
