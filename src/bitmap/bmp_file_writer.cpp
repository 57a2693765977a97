#include "bitmap/bmp_file_writer.h"

#include <algorithm>

#include "bitmap/bitmap565.h"
#include "io/temporary_content.h"
#include "io/test_hooks.h"

namespace tolvane {
namespace {

static_assert(kTemporaryHeadLength >= kBmpHeaderSize, "the check of a temporary sees its header");

// Also before any file is written: a run may first rid its output folders
// of the temporaries that killed runs left.
[[maybe_unused]] const bool kTemporariesRecognised = RecogniseTemporariesBy(&MayBeBmpBeingWritten);

}  // namespace

BmpFileWriter::BmpFileWriter(OutputFile& file, std::int32_t width, std::int32_t height)
    : file_(file), stride_(Bitmap565::StrideFor(width)), header_(MakeBmpHeader(width, height)) {
  const std::uint64_t length = BmpFileLength(width, height);
  file_.Open(length);
  if (length == 0) {
    return;  // an empty picture gives an empty file
  }
  header_held_back_ = file_.InPlace();
  if (header_held_back_) {
    // On the disk before the first old row changes: an overwrite cut short
    // at any moment, a power cut included, then never looks whole.
    first_header_ = MarkedIncomplete(header_);
    file_.Write(first_header_.data(), first_header_.size());
    file_.Flush();
    return;
  }
  first_header_ = header_;
  header_pending_ = true;  // goes out with the first rows, in one call
}

void BmpFileWriter::WritePendingHeader() {
  if (header_pending_) {
    header_pending_ = false;
    file_.Write(first_header_.data(), first_header_.size());
  }
}

void BmpFileWriter::WriteRows(const std::uint8_t* rows, std::size_t count) {
  if (count == 0) {
    return;
  }
  if (header_pending_) {
    header_pending_ = false;
    file_.Write(first_header_.data(), first_header_.size(), rows, stride_ * count);
    return;
  }
  file_.Write(rows, stride_ * count);
}

void BmpFileWriter::WriteZeroRows(std::size_t count) {
  WritePendingHeader();
  file_.WriteZeros(stride_ * count);
}

void BmpFileWriter::WriteRowsAt(std::size_t first, const std::uint8_t* rows, std::size_t count) {
  WritePendingHeader();
  if (count > 0) {
    file_.WriteAt(RowOffset(first), rows, stride_ * count);
  }
}

void BmpFileWriter::WriteZeroRowsAt(std::size_t first, std::size_t count) {
  WritePendingHeader();
  file_.WriteZerosAt(RowOffset(first), stride_ * count);
}

OutputFile::Result BmpFileWriter::Commit() {
  WritePendingHeader();
  PauseAt("rows-written");
  if (header_held_back_) {
    file_.Flush();
    file_.WriteAt(0, header_.data(), header_.size());
  }
  return file_.Commit();
}

}  // namespace tolvane
