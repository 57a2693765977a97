// tolvane-thumbnailer -s SIZE INPUT OUTPUT: writes a PNG thumbnail of the ras
// picture INPUT, at most SIZE pixels on its longer side, as OUTPUT. File
// managers run it through the .thumbnailer file. Exits with 0 when the
// thumbnail was written, 1 when the picture could not be thumbnailed (no
// OUTPUT is then made, and an empty one that the caller made stays empty),
// 2 for a wrong command line.

#include <cstdio>
#include <exception>
#include <string>

#include "base/error.h"
#include "io/file_source.h"
#include "io/signal_cleanup.h"
#include "thumbnailer/png_output.h"
#include "thumbnailer/thumbnail.h"

namespace {

constexpr const char* kUsage = "usage: tolvane-thumbnailer -s SIZE INPUT OUTPUT\n";

// SIZE as a whole number from 1 to the largest size made; 0 when it is not.
int ParseSize(const std::string& text) {
  if (text.empty() || text.size() > 4 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const int size = std::stoi(text);
  return size <= tolvane::kMaxThumbnailSize ? size : 0;
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::RemoveTemporariesAndFoldersOnSignals();
  tolvane::IgnoreSignalsThatStopWrites();
  if (argc != 5 || std::string(argv[1]) != "-s") {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const int size = ParseSize(argv[2]);
  if (size == 0) {
    std::fprintf(stderr, "tolvane-thumbnailer: SIZE must be a number from 1 to %d, not '%s'\n",
                 tolvane::kMaxThumbnailSize, argv[2]);
    return 2;
  }
  const std::string input = argv[3];
  try {
    tolvane::FileSource source(input, tolvane::FileSource::Kind::kRegularOnly);
    tolvane::WritePng(tolvane::MakeThumbnail(source, size), argv[4], source.Identity());
  } catch (const tolvane::Error& error) {
    // The one refusal with no reason of the system's: a FIFO, a device or a
    // socket, which is never read here.
    const bool not_regular =
        error.Kind() == tolvane::ErrorKind::kCannotOpen && error.ErrorNumber() == 0;
    std::fprintf(stderr, "tolvane-thumbnailer: %s: %s%s\n", input.c_str(), error.Detailed().c_str(),
                 not_regular ? ": not a regular file" : "");
    return 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tolvane-thumbnailer: %s: %s\n", input.c_str(), error.what());
    return 1;
  }
  return 0;
}
