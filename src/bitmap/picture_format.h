#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "io/output_file.h"

namespace tolvane {

// What an existing output holds, for a run that keeps existing outputs.
enum class ExistingPicture {
  kNone,        // no existing regular file
  kIncomplete,  // an overwrite in place that did not finish: it carries the mark
  kWhole,       // a whole file of this format for a picture of this size
  kOther,       // anything else
};

// The order in which a format stores a picture's rows.
enum class RowOrder {
  kBottomUp,  // the bottom row first
  kTopDown,   // the top row first
};

// One picture being written into one output file. Rows are given as a
// Bitmap565 stores them (Bitmap565::StrideFor(width) bytes, little-endian
// 5-6-5 words), in the format's Order. The caller opened the output file
// through the format (PictureFormat::Open); Commit completes it once every
// row is written. Without Commit, the file is left as OutputFile leaves it.
class PictureFileWriter {
 public:
  virtual ~PictureFileWriter() = default;

  // The next `count` rows, in the format's order: `rows` holds them one
  // after the other.
  virtual void WriteRows(const std::uint8_t* rows, std::size_t count) = 0;
  // The next `count` rows, all 0 (black).
  virtual void WriteZeroRows(std::size_t count) = 0;

  // Whether rows may be given at their place (WriteRowsAt), not one after
  // the other: a bottom-up format into a seekable file, whose rows a stream
  // of the picture's rows, top first, then fills from the back.
  virtual bool TakesRowsAtPlaces() const { return false; }
  // Rows at their place, `first` counted in the format's order; only where
  // TakesRowsAtPlaces.
  virtual void WriteRowsAt(std::size_t first, const std::uint8_t* rows, std::size_t count);
  virtual void WriteZeroRowsAt(std::size_t first, std::size_t count);

  // Completes the file (see OutputFile::Commit).
  virtual OutputFile::Result Commit() = 0;
};

// A file format a 5-6-5 picture is written in: what a conversion carries
// to write its output, and what a run asks of the format before it writes
// (the outputs' names, the judgement of existing files). Its Open writes
// an existing file overwritten in place so that it carries the format's
// mark of an unfinished file until it is whole, also after a power cut; a
// temporary that a killed run left is told by MayBeBeingWritten.
class PictureFormat {
 public:
  virtual ~PictureFormat() = default;

  // What an output's name ends with: ".bmp".
  virtual std::string_view Suffix() const = 0;
  virtual RowOrder Order() const = 0;

  // Whether a picture of that size fits the format; Open raises an error
  // for one that does not, before the file is touched.
  virtual bool CanHold(std::int32_t width, std::int32_t height) const = 0;
  // Raises the format's error for a picture it cannot hold.
  virtual void RefuseWhatItCannotHold(std::int32_t width, std::int32_t height) const = 0;

  // Whether the existing file that `file` would write is a whole output of
  // a picture of that size, one that carries the mark of an unfinished
  // file, or something else.
  virtual ExistingPicture JudgeExisting(const OutputFile& file, std::int32_t width,
                                        std::int32_t height) const = 0;
  // Whether a file's first bytes carry the format's mark of an unfinished
  // overwrite.
  virtual bool IsMarkedIncomplete(std::span<const std::uint8_t> head) const = 0;
  // Whether a file of `size` bytes that begins with `head` may be one of
  // this format that a writer was writing (see temporary_content.h).
  virtual bool MayBeBeingWritten(std::span<const std::uint8_t> head, std::uint64_t size) const = 0;

  // Gets `file` ready for a picture of that size and returns its writer.
  // An empty picture (width or height 0) gives an empty file.
  virtual std::unique_ptr<PictureFileWriter> Open(OutputFile& file, std::int32_t width,
                                                  std::int32_t height) const = 0;
};

}  // namespace tolvane
