#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bitmap/bmp_format.h"
#include "bitmap/picture_format.h"
#include "io/existing_output.h"
#include "io/file_identity.h"
#include "io/output_policy.h"
#include "ras/ras_header.h"

namespace tolvane {

class RunFiles;

// A file named relative to an open folder.
struct FileAt {
  int folder = AT_FDCWD;  // a descriptor the caller keeps open during the call
  std::string name;       // relative to folder (a path where folder is AT_FDCWD);
                          // "-" with AT_FDCWD: standard input / standard output
  std::string shown;      // the path for messages
  // An output's folder only: the caller holds the folder with a shared lock
  // (flock LOCK_SH) through the call, which keeps a run that
  // removes its empty folders at its end from taking this one while a new
  // file is made in it, and the caller has rid the folder of stale
  // temporaries (stale_temporaries.h). Without it, the output layer does
  // both for each new file.
  bool folder_held = false;
};

// One conversion as a batch job runs it.
struct ConvertRequest {
  FileAt input;
  // What the output is written as; the caller keeps it for the call.
  const PictureFormat* format = &Bmp();
  // When given: the input must be this file, else "the file changed during
  // the run" (ErrorKind::kFileChanged).
  std::optional<FileIdentity> expected_input;
  // Called once the input is opened and its header accepted, just before the
  // output is looked up; returns the output (for making its folder first).
  std::function<FileAt()> output;
  // Called with the existing file that the output's name reaches (links
  // followed: its identity, kind and links; its folder's identity and its
  // name there, and whether identities on its disk can be trusted: see
  // ExistingOutput), when there is one, before anything is created or
  // changed; raises to refuse it. A new name is taken without a look
  // first, so this is called only where the name is found taken, which
  // then is looked at.
  std::function<void(const ExistingOutput&)> check_existing_output;
  // Passed to the output layer. With keep_existing: never put the output
  // over an existing file, except one that carries the mark of an
  // overwrite in place that did not finish: that one is converted again,
  // with the warning "warning: replacing an incomplete output". An existing
  // file is kept (Result::kKept): silently when it is a whole output of
  // this picture in the request's format (PictureFormat::JudgeExisting),
  // else with a warning that says so. With sync: the
  // output and its folder flushed to the disk before it counts as done.
  OutputPolicy output_policy;
  // A short input is a failure: for an input whose size is known up front
  // nothing is written; for a stream input the output fails as a failed
  // write does (a replacement by rename replaces nothing; a stream or an
  // overwrite in place says what it left).
  bool strict = false;
  RunFiles* run_files = nullptr;  // the files this run made (see run_files.h)
  // A new output from a regular file gets permission bits no wider than
  // the input's: its mode & 0666, then the umask, as a copy gets them (so
  // a run over other people's files, through their links, shows no one a
  // file that was theirs alone). Else 0666 and the umask. A replaced file
  // keeps its own.
  bool new_file_mode_from_input = false;
};

struct ConvertOutcome {
  enum class Result { kWritten, kKept };  // kKept: -n kept an existing output
  Result result = Result::kWritten;
  // One-line texts, such as "warning: the file ends after 29876 of 32550
  // pixel bytes; the rest is black".
  std::vector<std::string> warnings;
};

// Converts a ras file to the request's format: as BMP, to what LoadRasFile
// followed by SaveBmpFile would write, byte for byte. The output is written as OutputFile
// describes (a replacement by rename where that keeps everything, else in
// place; a stream as it goes). Raises Error on failure.
//
// Refused before any file is created or changed: an empty file ("the file
// is empty"); an output that is the input under another name (the same
// file, through a link or another spelling, also as a stream), raising "the
// output would replace the input"; an empty picture (width or height 0),
// raising "the picture is empty (W × H); nothing written"; a picture too
// large for the format.
//
// A file shorter than its header promises converts all the same, the
// missing pixels black, with a warning.
//
// Memory stays at a few MiB whatever the picture: the rows are written front
// to back in the format's order, to any output, read in that order from an
// input that can be read at any position. A stream input to a bottom-up
// format is read front to back and its rows written at their places in a
// seekable output; only to a stream output does it hold the picture, in a
// Bitmap565.
ConvertOutcome ConvertRasFile(const ConvertRequest& request);

// The same for paths: "-" as `ras_path` is standard input and as `bmp_path`
// standard output (a file named "-" is reached as "./-"). `before_output`,
// when given, runs just before the output is looked up.
void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path,
                         const std::function<void()>& before_output = {});

// Rows move through the converter in batches of up to this many bytes:
// reading a file from the bottom up costs a system call per batch, which
// batches of this size make as cheap as reading it front to back.
constexpr std::size_t kConvertBatchBytes = std::size_t{1} << 20;

// The batch for a picture of that many pixel bytes: a sixteenth of it,
// between the loader's batch and kConvertBatchBytes, and never more than
// the picture.
std::size_t ConvertBatchBytes(std::uint64_t pixel_bytes);

}  // namespace tolvane
