#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ras/ras_header.h"

namespace tolvane {

// Converts a ras file to the BMP that LoadRasFile followed by SaveBmpFile
// would write, byte for byte. "-" as `ras_path` is standard input and as
// `bmp_path` standard output (a file named "-" is reached as "./-"); the
// output is written as OutputFile describes (a replacement by rename where
// that keeps everything, else in place; a stream as it goes).
//
// Refused before any file is created or changed: an output that is the input
// under another name (the same file, through a link or another spelling,
// also as a stream), raising "the output would replace the input"; an empty
// picture (width or height 0), raising "the picture is empty (W × H);
// nothing written"; a picture too large for BMP.
//
// Memory stays at a few MiB whatever the picture: rows of an input that can
// be read at any position are read from the bottom up and written front to
// back, to any output; a stream input is read front to back and its rows
// written at their places in a seekable output. Only a stream input to a
// stream output holds the picture, in a Bitmap565.
//
// `before_output`, when given, runs once the picture is known to be worth
// writing (the input opened, its header read and accepted), just before the
// output is looked up: for making the folder it goes into.
void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path,
                         const std::function<void()>& before_output = {});

// The refusals that a header alone decides, raised as ConvertRasFileToBmp
// raises them before it looks at the output: an empty picture, a picture
// too large for BMP.
void RefuseWhatTheHeaderRules(const RasHeader& header);

// Rows move through the converter in batches of up to this many bytes:
// reading a file from the bottom up costs a system call per batch, which
// batches of this size make as cheap as reading it front to back.
constexpr std::size_t kConvertBatchBytes = std::size_t{1} << 20;

// The batch for a picture of that many pixel bytes: a sixteenth of it,
// between the loader's batch and kConvertBatchBytes.
std::size_t ConvertBatchBytes(std::uint64_t pixel_bytes);

}  // namespace tolvane
