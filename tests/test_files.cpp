/*
 * Gives tests scratch folders and files, synthetic RAS pictures, FIFO peers and child processes in
 * which system calls can be made to fail. ErrorInChild forks, runs a preparing step and then the
 * tested call, and brings the outcome back through a pipe. The file size limit, the change of user
 * and the call filters suit that preparing step, as they would otherwise stay in force for the
 * test process itself. RandomRas keeps the expected pixels beside the file bytes that MakeRas lays
 * out.
 */
#include "test_files.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "base/error.h"
#include "bitmap/bmp_writer.h"
#include "io/memory_source.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"
#include "ras/ras_rows.h"

namespace tolvane::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real folder name only once this has
  // succeeded.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    throw std::runtime_error("cannot write " + path);
  }
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error("cannot read " + path);
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes through the real loader and saver; the bytes are read into the result before scratch is
// destroyed and takes the file with it.
Bytes SavedBmpOf(const std::string& ras) {
  Bitmap565 bitmap;
  LoadRasFile(ras, bitmap);
  const TempDir scratch;
  SaveBmpFile(bitmap, scratch.File("saved.bmp"));
  return ReadFile(scratch.File("saved.bmp"));
}

// Catches Error alone, so any other exception reaches the caller; an empty result means that the
// call returned normally or its message was empty.
std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return {};
}

// Pixels lie low byte first in a row: bytes 0x34, 0x12 at offset 2 * x give 0x1234. The caller
// must keep x and y inside the bitmap.
std::uint16_t PixelAt(const Bitmap565& bitmap, std::int32_t x, std::int32_t y) {
  const std::uint8_t* row = bitmap.RowStart(y);
  return static_cast<std::uint16_t>(row[2 * x] | (row[2 * x + 1] << 8));
}

// A batch_bytes of 0 selects the reader's own default; a width of 3 makes rows of 6 bytes. The
// source is empty because only the batch size is asked for.
std::size_t BatchRowsFor(std::uint16_t width, std::size_t batch_bytes) {
  MemorySource nothing({});
  return PixelRowReader(nothing, std::size_t{2} * width,
                        batch_bytes > 0 ? batch_bytes : PixelRowReader::kBatchBytes)
      .BatchRows();
}

RandomRas::RandomRas(std::uint16_t width, std::uint32_t rows, std::uint32_t seed)
    : pixels(std::size_t{width} * rows) {
  // Finds the smallest factor that divides rows and leaves a quotient fitting 16 bits: 100000 rows
  // give 2 and 50000. A prime such as 65537 is divided only by itself, which no longer fits and is
  // refused below. Zero rows give 1 and 0.
  std::uint32_t factor_a = 1;
  while (rows / factor_a > 65535 || rows % factor_a != 0) {
    ++factor_a;
  }
  if (factor_a > 65535) {
    throw std::invalid_argument("no header factors for " + std::to_string(rows) + " rows");
  }
  // The standard fixes this generator's sequence, so a seed gives the same picture on every run.
  std::mt19937 random(seed);
  for (auto& pixel : pixels) {
    pixel = static_cast<std::uint16_t>(random());
  }
  file = MakeRas(width, static_cast<std::uint16_t>(factor_a),
                 static_cast<std::uint16_t>(rows / factor_a), pixels);
}

// Shortens the file and makes pixels what a loader should yield if missing bytes count as zero.
// With 5 pixel bytes left, pixels from index 2 on are zeroed, then pixel 2 gets the fifth byte
// back as its high half, since the file stores that half first. The cut must lie within the pixel
// data.
void RandomRas::CutAfter(std::size_t pixel_bytes) {
  file.resize(RasHeader::kSize + pixel_bytes);
  for (std::size_t i = pixel_bytes / 2; i < pixels.size(); ++i) {
    pixels[i] = 0;
  }
  if (pixel_bytes % 2 == 1) {
    pixels[pixel_bytes / 2] = static_cast<std::uint16_t>(file.back() << 8);
  }
}

// Returns the Error's message, "no error" if the call returned, or the signal that killed the
// child. Other standard exceptions, from either step, come back after "cannot prepare: ".
std::string ErrorInChild(const std::function<void()>& call, const std::function<void()>& prepare) {
  int channel[2];
  if (pipe(channel) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t child = fork();
  if (child < 0) {
    throw std::runtime_error("fork failed");
  }
  if (child == 0) {
    close(channel[0]);
    // A child that hangs is killed by SIGALRM after a minute, which closes its pipe end and frees
    // the waiting parent.
    alarm(60);
    std::string message = "no error";
    try {
      if (prepare) {
        prepare();
      }
      try {
        call();
      } catch (const Error& error) {
        message = error.what();
      }
    } catch (const std::exception& failure) {
      message = std::string("cannot prepare: ") + failure.what();
    }
    const bool sent =
        ::write(channel[1], message.data(), message.size()) == static_cast<ssize_t>(message.size());
    // Leaves without unwinding the stack copied from the parent, whose destructors would delete
    // folders the parent still uses.
    _exit(sent ? 0 : 1);
  }
  // While the parent held this end open, the read loop below would never see the end of the pipe.
  close(channel[1]);
  std::string message;
  char buffer[256];
  // Drained before waitpid, so a message larger than the pipe cannot leave child and parent
  // waiting for each other.
  for (ssize_t got; (got = read(channel[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(got));
  }
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status));
  }
  return message;
}

std::string ErrorUnderFileSizeLimit(std::size_t limit_bytes, const std::function<void()>& write) {
  return ErrorInChild(write, [limit_bytes] {
    std::signal(SIGXFSZ, SIG_IGN);  // a short write instead of a killed process
    const rlimit limit{limit_bytes, limit_bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
  });
}

// Groups change first and the user last, because giving up root also gives up the right to change
// groups. Setting real, effective and saved ids together leaves no way back. The arguments are
// captured by value, so the returned step may outlive them.
std::function<void()> AsUser(uid_t user, gid_t group, std::vector<gid_t> groups) {
  return [=] {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(user, user, user) != 0) {
      throw std::runtime_error("cannot become user " + std::to_string(user));
    }
  };
}

namespace {

// Installs a call filter: `program` runs on each call of this machine's
// kind (others are let through), after the call's number is loaded.
void FilterCalls(std::vector<sock_filter> program) {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  throw std::runtime_error("no call filter for this machine");
#endif
  // The machine kind is checked first because call numbers differ between kinds. Jumps in a filter
  // are relative, so the appended program keeps its own offsets.
  std::vector<sock_filter> whole = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  whole.insert(whole.end(), program.begin(), program.end());
  const sock_fprog filter{static_cast<unsigned short>(whole.size()), whole.data()};
  // Without this flag, an unprivileged process may not install a filter.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    throw std::runtime_error("cannot filter system calls");
  }
}

}  // namespace

// On a match the jump skips nothing and reaches the error; otherwise it skips one instruction and
// reaches the allow.
void RefuseChangingFileSizes() {
  // ftruncate fails with EPERM, as on FUSE disks that take no size change.
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ftruncate, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

// fdatasync has a number of its own and still works.
void FailFlushes() {
  // fsync fails with EIO, as on a disk that has gone bad.
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsync, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

void RefuseSettingAttributes() {
  // fsetxattr fails with EPERM, as for an attribute the user may not set.
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fsetxattr, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

void RefuseUnnamedTemporaries() {
  // openat(dirfd, path, flags, mode) with __O_TMPFILE in its flags fails
  // with EOPNOTSUPP, as on a file system without unnamed temporaries.
  constexpr std::uint32_t kUnnamed = 020000000;  // __O_TMPFILE
  // Calls other than openat leave at the second instruction. The rest have their flags masked to
  // the one bit, so a plain O_DIRECTORY open, whose flag O_TMPFILE also contains, still passes.
  FilterCalls({
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kUnnamed),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamed, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  });
}

namespace {

// Serves both as the poll timeout and as the number of one-millisecond waits for a FIFO to drain,
// about 20 seconds each.
constexpr int kPatienceMs = 20000;

}  // namespace

// Opening without blocking succeeds before any writer exists. From here until the join, bytes_
// belongs to the thread.
FifoReader::FifoReader(const std::string& path)
    : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  thread_ = std::thread([this] {
    // A FIFO that no writer has opened yet polls as quiet, not as hung up.
    pollfd ready{fd_, POLLIN, 0};
    while (poll(&ready, 1, kPatienceMs) > 0) {
      std::uint8_t buffer[65536];
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      // Zero means that the writers have closed; EAGAIN and EINTR just lead back to poll.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        break;
      }
      if (got > 0) {
        bytes_.insert(bytes_.end(), buffer, buffer + got);
      }
    }
  });
}

// Joins before closing so that the thread never polls a closed descriptor; after Take there is
// nothing left to join.
FifoReader::~FifoReader() {
  if (thread_.joinable()) {
    thread_.join();
  }
  close(fd_);
}

// Blocks until the writers close, reading fails or the FIFO stays quiet for kPatienceMs, then
// hands over what arrived.
Bytes FifoReader::Take() {
  if (thread_.joinable()) {
    thread_.join();
  }
  return std::move(bytes_);
}

// On Linux, opening a FIFO for both directions succeeds without a reader, where a non-blocking
// write-only open would fail with ENXIO.
FifoWriter::FifoWriter(const std::string& path, Bytes bytes)
    : fd_(open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)), bytes_(std::move(bytes)) {
  if (fd_ < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  thread_ = std::thread([this] {
    std::size_t sent = 0;
    pollfd ready{fd_, POLLOUT, 0};
    while (sent < bytes_.size() && poll(&ready, 1, kPatienceMs) > 0) {
      // A FIFO may take only part of the data, so sent marks where the next write resumes.
      const ssize_t put = write(fd_, bytes_.data() + sent, bytes_.size() - sent);
      if (put > 0) {
        sent += static_cast<std::size_t>(put);
      } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    // Closed only once the reader has taken every byte: a FIFO that nobody
    // has open loses what it holds.
    for (int waited = 0; waited < kPatienceMs; ++waited) {
      int unread = 0;
      if (ioctl(fd_, FIONREAD, &unread) != 0 || unread == 0) {
        break;
      }
      usleep(1000);
    }
    close(fd_);
  });
}

// May wait for the reader to drain the FIFO; the thread closes the descriptor itself.
FifoWriter::~FifoWriter() {
  thread_.join();
}

// Header words go low byte first but pixels high byte first: a width of 0x0102 is stored as 02 01,
// a pixel 0x1234 as 12 34. The pixel count is not checked against the header.
Bytes MakeRas(std::uint16_t width, std::uint16_t factor_a, std::uint16_t factor_b,
              const std::vector<std::uint16_t>& pixels) {
  Bytes file = {0xA1,
                0xA2,
                0xA3,  // lead bytes
                static_cast<std::uint8_t>(factor_a),
                static_cast<std::uint8_t>(factor_a >> 8),
                static_cast<std::uint8_t>(width),
                static_cast<std::uint8_t>(width >> 8),
                static_cast<std::uint8_t>(factor_b),
                static_cast<std::uint8_t>(factor_b >> 8),
                0xB1,
                0xB2,  // spare word
                0xC1,
                0xC2,
                0xC3};  // tail bytes
  for (std::uint16_t pixel : pixels) {
    file.push_back(static_cast<std::uint8_t>(pixel >> 8));
    file.push_back(static_cast<std::uint8_t>(pixel));
  }
  return file;
}

const std::vector<std::uint16_t>& TestPixels() {
  static const std::vector<std::uint16_t> pixels = {
      0xF800, 0x07E0, 0x001F,  // top row: red, green, blue
      0x1234, 0xFFFF, 0x0841,  // bottom row
  };
  return pixels;
}

}  // namespace tolvane::test
