// Feeds arbitrary bytes to the ras loader and, for pictures small enough to
// write out quickly, through the whole way to BMP: the file loader must agree
// with the memory loader, and the streaming converter with the saved bitmap
// (an empty picture: a 0-byte save, and a converter that refuses it).
// Any other exception than Error, any disagreement, and any sanitizer report
// is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "bitmap/bitmap565.h"
#include "bitmap/bmp_writer.h"
#include "convert/ras_to_bmp.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"

// Headers may claim pictures of gigabytes, which the loader must refuse or
// take without touching their memory; the allocator says no, it does not abort.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}

namespace {

constexpr std::size_t kLargestWrittenOut = std::size_t{4} << 20;

// A folder for one input's files, removed with them when the input is done,
// so that no fuzzing process (a fork job's included) leaves one behind.
class WorkFolder {
 public:
  WorkFolder() {
    std::string pattern =
        access("/dev/shm", W_OK) == 0 ? "/dev/shm/tolvane-fuzz-XXXXXX" : "/tmp/tolvane-fuzz-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    path_ = pattern;
  }
  ~WorkFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  std::string File(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::vector<std::uint8_t> bytes(std::filesystem::file_size(path));
  std::FILE* file = std::fopen(path.c_str(), "rb");
  const bool read =
      file != nullptr && std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  if (file != nullptr) {
    std::fclose(file);
  }
  if (!read) {
    std::perror(path.c_str());
    std::abort();
  }
  return bytes;
}

void Check(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fuzz_ras: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tolvane::Bitmap565;
  Bitmap565 bitmap;
  try {
    tolvane::LoadRasBytes({data, size}, bitmap);
  } catch (const tolvane::Error&) {
    return 0;  // too large, or no memory for it: refused cleanly
  }
  Check(bitmap.DataSize() == Bitmap565::StrideFor(bitmap.Width()) * std::size_t(bitmap.Height()),
        "the storage does not match the size");
  if (bitmap.DataSize() > kLargestWrittenOut) {
    return 0;
  }

  const WorkFolder work;
  const std::string ras = work.File("in.ras");
  const std::string saved = work.File("saved.bmp");
  const std::string converted = work.File("converted.bmp");
  std::FILE* file = std::fopen(ras.c_str(), "wb");
  Check(file != nullptr && std::fwrite(data, 1, size, file) == size && std::fclose(file) == 0,
        "cannot write the input file");

  Bitmap565 from_file;
  tolvane::LoadRasFile(ras, from_file);
  Check(from_file.Width() == bitmap.Width() && from_file.Height() == bitmap.Height() &&
            (bitmap.DataSize() == 0 ||
             std::memcmp(from_file.Data(), bitmap.Data(), bitmap.DataSize()) == 0),
        "the file loader and the memory loader disagree");

  tolvane::SaveBmpFile(bitmap, saved);
  const std::vector<std::uint8_t> bmp = ReadAll(saved);
  Check(bmp.size() == (bitmap.Empty() ? 0 : tolvane::kBmpHeaderSize + bitmap.DataSize()),
        "the BMP has the wrong size");
  if (bitmap.Empty()) {
    // The converter refuses an empty picture, an empty file and a file cut
    // inside its header, and writes nothing.
    bool refused = false;
    try {
      tolvane::ConvertRasFileToBmp(ras, converted);
    } catch (const tolvane::Error& error) {
      const std::string message = error.what();
      refused = size == 0 ? message == "the file is empty"
                : size < tolvane::RasHeader::kSize
                    ? message.starts_with("the file ends inside its header")
                    : message.starts_with("the picture is empty");
    }
    Check(refused && !std::filesystem::exists(converted),
          "the converter did not refuse an empty picture");
    return 0;
  }
  tolvane::ConvertRasFileToBmp(ras, converted);
  Check(bmp == ReadAll(converted), "the converter and the saved bitmap disagree");
  return 0;
}
