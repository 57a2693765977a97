// plain_convert THREADS OUTDIR LIST [tree] [whole]: the plainest fast converter of
// many ras files, the yardstick for ras2bmp's batches. THREADS threads each
// take the next name from LIST (one a line), read the file whole, swap and
// flip its rows into a second buffer and write the BMP header and the rows
// into OUTDIR/NAME.bmp with O_CREAT|O_TRUNC. With "tree", the output keeps
// the folders the listed name has (OUTDIR/a/b/NAME.bmp, as ras2bmp -d
// lays them out), each made by the first file that finds it missing. No
// temporary file, no checks of names or clashes, no fsync: what ras2bmp's
// safety costs is measured against it. With "whole", each output is made
// as ras2bmp names a new file whole and no more: unnamed in its folder
// (O_TMPFILE), looked at once (fstat, as a run notes the files it made)
// and then linked to its name; what that one promise costs alone. A file
// that cannot be read or written is reported and counted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"

namespace {

constexpr std::size_t kRasHeaderSize = 14;
constexpr std::size_t kBmpHeaderSize = 66;

std::uint16_t U16At(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return at + 2 <= bytes.size() ? tolvane::get_u16le(&bytes[at]) : 0;
}

// The 66-byte header of a 16-bit BI_BITFIELDS BMP, field by field.
void PutBmpHeader(std::uint8_t* h, std::uint32_t width, std::uint32_t height,
                  std::uint32_t image_size) {
  using tolvane::put_u16le;
  using tolvane::put_u32le;
  put_u16le(h + 0, 0x4D42);  // "BM"
  put_u32le(h + 2, static_cast<std::uint32_t>(kBmpHeaderSize + image_size));
  put_u32le(h + 6, 0);  // reserved
  put_u32le(h + 10, kBmpHeaderSize);
  put_u32le(h + 14, 40);  // info header size
  put_u32le(h + 18, width);
  put_u32le(h + 22, height);  // positive: bottom row first
  put_u16le(h + 26, 1);       // planes
  put_u16le(h + 28, 16);      // bits per pixel
  put_u32le(h + 30, 3);       // BI_BITFIELDS
  put_u32le(h + 34, image_size);
  for (std::size_t at = 38; at < 54; at += 4) {
    put_u32le(h + at, 0);  // resolutions, colours
  }
  put_u32le(h + 54, 0xF800);
  put_u32le(h + 58, 0x07E0);
  put_u32le(h + 62, 0x001F);
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat st;
  bool ok = fstat(fd, &st) == 0;
  bytes.resize(ok ? static_cast<std::size_t>(st.st_size) : 0);
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    ok = got >= 0;
    if (got <= 0) {
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  close(fd);
  return ok;
}

// Fills `out` with the whole BMP of the ras file in `in`; missing pixels of
// a short file are black, as ras2bmp makes them.
void Convert(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
  const std::uint32_t width = U16At(in, 5);
  const std::uint32_t height = std::uint32_t{U16At(in, 3)} * U16At(in, 7);
  if (width == 0 || height == 0) {
    out.clear();  // an empty picture is an empty file
    return;
  }
  const std::size_t row_bytes = 2 * std::size_t{width};
  const std::size_t stride = (row_bytes + 3) / 4 * 4;
  const std::size_t image_size = stride * height;
  out.resize(kBmpHeaderSize + image_size);
  PutBmpHeader(out.data(), width, height, static_cast<std::uint32_t>(image_size));
  const std::uint8_t* pixels = in.data() + kRasHeaderSize;
  const std::size_t have = in.size() > kRasHeaderSize ? in.size() - kRasHeaderSize : 0;
  for (std::size_t y = 0; y < height; ++y) {
    std::uint8_t* to = out.data() + kBmpHeaderSize + (height - 1 - y) * stride;
    const std::size_t first = y * row_bytes;
    const std::size_t whole =
        first < have ? std::min(row_bytes, have - first) & ~std::size_t{1} : 0;
    const std::uint8_t* from = pixels + first;
    for (std::size_t x = 0; x < whole; x += 2) {
      to[x] = from[x + 1];
      to[x + 1] = from[x];
    }
    std::memset(to + whole, 0, stride - whole);
  }
}

// The folders above `path` below `outdir`, made as mkdir -p makes them: the
// nearest one missing first found by trying from the deepest up.
bool MakeFoldersAbove(const std::string& path, std::size_t outdir_size) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash <= outdir_size) {
    return false;
  }
  const std::string folder = path.substr(0, slash);
  if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) {
    return true;
  }
  return errno == ENOENT && MakeFoldersAbove(folder, outdir_size) &&
         (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST);
}

// The output opened by its name, or unnamed in its folder (`whole`).
int OpenOutput(const std::string& path, bool whole) {
  if (!whole) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  return open(path.substr(0, path.rfind('/')).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
}

bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes,
                std::size_t outdir_size, bool whole) {
  int fd = OpenOutput(path, whole);
  if (fd < 0 && errno == ENOENT && MakeFoldersAbove(path, outdir_size)) {
    fd = OpenOutput(path, whole);
  }
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    ok = put > 0;
    done += ok ? static_cast<std::size_t>(put) : 0;
  }
  struct stat st;
  if (ok && whole) {
    ok = fstat(fd, &st) == 0 && linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0;
  }
  return close(fd) == 0 && ok;
}

std::string OutputName(const std::string& outdir, const std::string& input, bool tree) {
  std::string name = tree ? input : input.substr(input.rfind('/') + 1);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".ras") == 0) {
    name.resize(name.size() - 4);
  }
  return outdir + "/" + name + ".bmp";
}

}  // namespace

int main(int argc, char** argv) {
  bool tree = false;
  bool whole = false;
  bool known = argc >= 4 && std::atoi(argv[1]) >= 1;
  for (int i = 4; i < argc; ++i) {
    const std::string mode = argv[i];
    tree |= mode == "tree";
    whole |= mode == "whole";
    known &= mode == "tree" || mode == "whole";
  }
  if (!known) {
    std::fprintf(stderr, "usage: plain_convert THREADS OUTDIR LIST [tree] [whole]\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const std::string outdir = argv[2];
  std::vector<std::string> names;
  std::ifstream list(argv[3]);
  for (std::string line; std::getline(list, line);) {
    names.push_back(line);
  }
  mkdir(outdir.c_str(), 0755);

  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    for (std::size_t i = next++; i < names.size(); i = next++) {
      if (!ReadWhole(names[i], in)) {
        std::perror(names[i].c_str());
        ++failed;
        continue;
      }
      Convert(in, out);
      const std::string target = OutputName(outdir, names[i], tree);
      if (!WriteWhole(target, out, outdir.size(), whole)) {
        std::perror(target.c_str());
        ++failed;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    pool.emplace_back(work);
  }
  work();
  for (auto& thread : pool) {
    thread.join();
  }
  return failed == 0 ? 0 : 1;
}
