#include "convert/ras_to_bmp.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "bitmap/bitmap565.h"
#include "bitmap/picture_format.h"
#include "convert/step_ahead.h"
#include "io/file_source.h"
#include "io/output_file.h"
#include "io/same_file.h"
#include "io/split_path.h"
#include "ras/ras_header.h"
#include "ras/ras_loader.h"
#include "ras/ras_rows.h"

namespace tolvane {
namespace {

// Batches of rows go through one buffer in the format's order: for a
// bottom-up one, file row `top + i` of a batch of `count` lands in the
// buffer's row `count - 1 - i`. A row's fill, where it has one, is zeroed
// once and never written.
class RowBuffer {
 public:
  RowBuffer(const RasHeader& header, std::size_t batch_rows, RowOrder order)
      : order_(order),
        stride_(Bitmap565::StrideFor(header.width)),
        row_bytes_(std::size_t{2} * header.width),
        data_(std::make_unique_for_overwrite<std::uint8_t[]>(batch_rows * stride_)),
        rows_(batch_rows) {
    if (stride_ > row_bytes_) {
      for (std::size_t row = 0; row < batch_rows; ++row) {
        std::memset(data_.get() + row * stride_ + row_bytes_, 0, stride_ - row_bytes_);
      }
    }
  }

  std::span<std::uint8_t* const> Batch(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      rows_[i] = data_.get() + (order_ == RowOrder::kBottomUp ? count - 1 - i : i) * stride_;
    }
    return {rows_.data(), count};
  }

  // After a batch that the file's end cut short: what an earlier batch left
  // past the end must not show. A cut pixel was completed by the reader.
  void ClearAfter(std::span<std::uint8_t* const> batch, std::size_t delivered) const {
    for (std::uint8_t* row : batch) {
      const std::size_t filled = std::min(delivered, row_bytes_);
      const std::size_t whole_pixels = (filled + 1) & ~std::size_t{1};
      std::memset(row + whole_pixels, 0, row_bytes_ - whole_pixels);
      delivered -= filled;
    }
  }

  const std::uint8_t* Data() const { return data_.get(); }

 private:
  RowOrder order_;
  std::size_t stride_;
  std::size_t row_bytes_;
  std::unique_ptr<std::uint8_t[]> data_;
  std::vector<std::uint8_t*> rows_;
};

std::uint64_t PixelBytesOf(const RasHeader& header) {
  return std::uint64_t{2} * header.width * static_cast<std::uint64_t>(header.height);
}

// Pictures of at least this many pixel bytes have their next rows read on
// a thread of their own while the last are written: the reads and the
// writes of a big file then take about the time of the writes alone.
constexpr std::uint64_t kReadAheadFrom = std::uint64_t{16} << 20;

// An input that can be read anywhere, to a bottom-up format: its rows from
// the bottom up, so that the file is written front to back, to any output.
// Returns the pixel bytes the file held: fewer than at its opening where it
// shrank meanwhile.
std::uint64_t CopyBottomUp(ByteSource& source, const RasHeader& header, PictureFileWriter& writer) {
  const std::size_t row_bytes = std::size_t{2} * header.width;
  PixelRowReader reader(source, row_bytes, ConvertBatchBytes(PixelBytesOf(header)));
  const std::uint64_t available = source.Size();
  std::uint64_t held = std::min(PixelBytesOf(header),
                                available > RasHeader::kSize ? available - RasHeader::kSize : 0);
  // A batch: its rows, read (or wholly past the file's end) but not written.
  struct Batch {
    RowBuffer buffer;
    std::uint64_t top = 0;
    std::size_t count = 0;
    bool past_end = false;
    std::size_t delivered = 0;
  };
  // The batch whose last row is the one above `end`; only the reader's
  // thread touches the reader.
  const auto read = [&](Batch& batch, std::uint64_t end) {
    batch.count = static_cast<std::size_t>(std::min<std::uint64_t>(reader.BatchRows(), end));
    batch.top = end - batch.count;
    batch.past_end = RasHeader::kSize + batch.top * row_bytes >= available;
    if (batch.past_end) {
      return;
    }
    const auto rows = batch.buffer.Batch(batch.count);
    batch.delivered = reader.ReadAt(batch.top, rows);
    if (batch.delivered < row_bytes * batch.count) {
      batch.buffer.ClearAfter(rows, batch.delivered);  // a file that shrank meanwhile
    }
  };
  const auto write = [&](const Batch& batch) {
    if (batch.past_end) {
      writer.WriteZeroRows(batch.count);
      return;
    }
    if (batch.delivered < row_bytes * batch.count) {
      held = std::min<std::uint64_t>(held, batch.top * row_bytes + batch.delivered);
    }
    writer.WriteRows(batch.buffer.Data(), batch.count);
  };
  std::uint64_t end = static_cast<std::uint64_t>(header.height);
  if (end == 0) {
    return held;
  }
  // A second batch only for reads on a thread of their own: inline, the
  // next batch is read once the last is written, into the same buffer.
  // Both outlive `ahead`, which waits for a read still running.
  Batch first{RowBuffer(header, reader.BatchRows(), RowOrder::kBottomUp)};
  std::optional<Batch> second;
  StepAhead ahead(PixelBytesOf(header) >= kReadAheadFrom);
  if (ahead.Threaded()) {
    second.emplace(Batch{RowBuffer(header, reader.BatchRows(), RowOrder::kBottomUp)});
  }
  Batch* done = &first;
  Batch* next = second ? &*second : &first;
  read(*done, end);
  end = done->top;
  for (;;) {
    const bool more = end > 0;
    if (more) {
      ahead.Start([&read, next, end] { read(*next, end); });
    }
    write(*done);
    if (!more) {
      break;
    }
    ahead.Finish();
    std::swap(done, next);
    end = done->top;
  }
  return held;
}

// The pixels of a source that can be read anywhere, front to back from
// `start`: each write of the output (one again where a name presumed new
// was taken) reads them from their first byte.
class PixelsFrom final : public ByteSource {
 public:
  PixelsFrom(ByteSource& source, std::uint64_t start) : source_(source), at_(start) {}
  std::size_t Read(std::uint8_t* data, std::size_t size) override {
    const std::size_t count = source_.ReadAt(at_, data, size);
    at_ += count;
    return count;
  }

 private:
  ByteSource& source_;
  std::uint64_t at_;
};

// Reads the rows front to back, a batch at a time, and hands each batch to
// `write(first, count, rows)`, then the rows the input did not reach to
// `write_zeros(first, count)`. Returns the pixel bytes the input held.
template <typename Write, typename WriteZeros>
std::uint64_t CopyFrontToBack(ByteSource& source, const RasHeader& header, RowOrder order,
                              Write write, WriteZeros write_zeros) {
  const std::size_t row_bytes = std::size_t{2} * header.width;
  PixelRowReader reader(source, row_bytes, ConvertBatchBytes(PixelBytesOf(header)));
  RowBuffer buffer(header, reader.BatchRows(), order);
  const auto height = static_cast<std::size_t>(header.height);
  std::uint64_t total = 0;
  for (std::size_t first = 0; first < height;) {
    const std::size_t count = std::min(reader.BatchRows(), height - first);
    const auto batch = buffer.Batch(count);
    const std::size_t delivered = reader.Read(batch);
    total += delivered;
    const bool ended = delivered < row_bytes * count;
    if (ended) {
      buffer.ClearAfter(batch, delivered);
    }
    write(first, count, buffer.Data());
    first += count;
    if (ended) {
      write_zeros(first, height - first);
      break;
    }
  }
  return total;
}

// Any input to a top-down format: rows as the file holds them, to any
// output; the rows past the input's end black.
std::uint64_t CopyTopDown(ByteSource& source, const RasHeader& header, PictureFileWriter& writer) {
  return CopyFrontToBack(
      source, header, RowOrder::kTopDown,
      [&](std::size_t, std::size_t count, const std::uint8_t* rows) {
        writer.WriteRows(rows, count);
      },
      [&](std::size_t, std::size_t count) { writer.WriteZeroRows(count); });
}

// A stream input to a bottom-up format in a seekable output: each batch to
// its place in the file, whose rows run the other way.
std::uint64_t CopyToPlaces(ByteSource& source, const RasHeader& header, PictureFileWriter& writer) {
  const auto height = static_cast<std::size_t>(header.height);
  return CopyFrontToBack(
      source, header, RowOrder::kBottomUp,
      [&](std::size_t first, std::size_t count, const std::uint8_t* rows) {
        writer.WriteRowsAt(height - first - count, rows, count);
      },
      // The rows the file did not reach lie below all that was written.
      [&](std::size_t first, std::size_t) { writer.WriteZeroRowsAt(0, height - first); });
}

// A stream to a stream: the picture must be whole before its first row goes.
std::uint64_t CopyThroughBitmap(ByteSource& source, const RasHeader& header,
                                PictureFileWriter& writer) {
  Bitmap565 bitmap;
  const std::uint64_t delivered = SizeBitmapAndReadRasPixels(source, header, bitmap);
  writer.WriteRows(bitmap.Data(), static_cast<std::size_t>(bitmap.Height()));
  return delivered;
}

std::string ShortPixelsText(std::uint64_t held, std::uint64_t needed) {
  return "the file ends after " + std::to_string(held) + " of " + std::to_string(needed) +
         " pixel bytes";
}

std::string ShortHeaderText(std::uint64_t held) {
  return "the file ends inside its header, after " + std::to_string(held) + " of " +
         std::to_string(RasHeader::kSize) + " bytes";
}

// What a short input gets: a warning, or with `strict` the failure.
void ReportShortInput(const std::string& text, const std::string& rest,
                      const ConvertRequest& request, ConvertOutcome& outcome) {
  if (request.strict) {
    throw Error(text);
  }
  outcome.warnings.push_back("warning: " + text + "; " + rest);
}

// Whether the output found is the input under another spelling of its
// name, on a disk whose identities cannot tell (same_file.h); only there is
// the input's folder looked at.
bool IsTheInputSpelledOtherwise(const OutputFile& file, const FileAt& in, FileIdentity input) {
  const ExistingOutput* existing = file.Existing();
  if (existing == nullptr || !existing->identity_unreliable ||
      (in.folder == AT_FDCWD && in.name == "-")) {
    return false;
  }
  const auto [folder, name] = SplitPath(in.name);
  struct stat info {};
  return fstatat(in.folder, folder.c_str(), &info, 0) == 0 &&
         IsSameFile({input, FileIdentity::Of(info), name}, existing->Named());
}

OutputOptions OptionsOf(const ConvertRequest& request, const FileSource& source, const FileAt& out,
                        bool presume_new) {
  const mode_t mode =
      request.new_file_mode_from_input && source.CanReadAt() ? source.Mode() & 0666 : 0666;
  return {.policy = request.output_policy,
          .run_files = request.run_files,
          .presume_new = presume_new,
          .check_existing = request.check_existing_output,
          .folder_held = out.folder_held,
          .new_file_mode = mode};
}

// Writes the picture into the output found (or presumed new); kTaken
// where a presumed new name was taken, which changed nothing.
OutputFile::Result WriteOutput(FileSource& source, const RasHeader& header,
                               std::size_t header_bytes, const ConvertRequest& request,
                               const FileAt& out, OutputFile& file, ConvertOutcome& outcome,
                               std::optional<std::size_t>& short_warning) {
  const std::uint64_t needed = PixelBytesOf(header);
  const PictureFormat& format = *request.format;
  if (file.Overwrites(source.Identity()) ||
      IsTheInputSpelledOtherwise(file, request.input, source.Identity())) {
    throw Error("the output would replace the input");
  }
  if (request.output_policy.keep_existing) {
    switch (file.TakenByNoFile() ? ExistingPicture::kOther
                                 : format.JudgeExisting(file, header.width, header.height)) {
      case ExistingPicture::kNone:
        break;
      case ExistingPicture::kIncomplete:
        outcome.warnings.push_back("warning: replacing an incomplete output");
        break;
      case ExistingPicture::kWhole:
        outcome.result = ConvertOutcome::Result::kKept;
        return OutputFile::Result::kKept;
      case ExistingPicture::kOther:
        outcome.warnings.push_back("warning: keeping " + out.shown +
                                   ", which is not a whole picture of this input's size");
        outcome.result = ConvertOutcome::Result::kKept;
        return OutputFile::Result::kKept;
    }
  }

  const std::unique_ptr<PictureFileWriter> opened = format.Open(file, header.width, header.height);
  PictureFileWriter& writer = *opened;
  // A file cut short while it is read is reported as a stream cut short: a
  // warning with the figures it had, or with strict a failure, before the
  // file gets its name (so a replacement replaces nothing).
  std::uint64_t held = 0;
  bool cut_meanwhile = false;
  if (format.Order() == RowOrder::kTopDown && source.CanReadAt()) {
    PixelsFrom pixels(source, header_bytes);
    held = CopyTopDown(pixels, header, writer);
  } else if (format.Order() == RowOrder::kTopDown) {
    held = CopyTopDown(source, header, writer);
  } else if (source.CanReadAt()) {
    held = CopyBottomUp(source, header, writer);
  } else if (writer.TakesRowsAtPlaces()) {
    held = CopyToPlaces(source, header, writer);
  } else {
    held = CopyThroughBitmap(source, header, writer);
  }
  if (source.CanReadAt()) {
    const std::uint64_t at_opening =
        source.Size() > RasHeader::kSize ? source.Size() - RasHeader::kSize : 0;
    cut_meanwhile = header_bytes == RasHeader::kSize && held < std::min(needed, at_opening);
  } else {
    cut_meanwhile = held < needed && header_bytes == RasHeader::kSize;
  }
  if (cut_meanwhile) {
    if (request.strict && (file.InPlace() || !file.Seekable() || out.name == "-")) {
      const std::string shown = out.name == "-" ? "standard output" : out.shown;
      throw Error(ShortPixelsText(held, needed) + "; what was written to " + shown +
                  " is incomplete");
    }
    // One warning with the last figures, in place of one given at the opening.
    if (short_warning) {
      outcome.warnings.erase(outcome.warnings.begin() +
                             static_cast<std::ptrdiff_t>(*short_warning));
    }
    ReportShortInput(ShortPixelsText(held, needed), "the rest is black", request, outcome);
    short_warning = outcome.warnings.size() - 1;
  }
  const OutputFile::Result result = writer.Commit();
  if (result == OutputFile::Result::kKept) {
    outcome.result = ConvertOutcome::Result::kKept;
  }
  return result;
}

// The refusals that a header alone decides, raised before the output is
// looked at: an empty picture, a picture too large for the format.
void RefuseWhatTheHeaderRules(const RasHeader& header, const PictureFormat& format) {
  if (header.width == 0 || header.height == 0) {
    // U+00D7, the multiplication sign, in UTF-8.
    throw Error("the picture is empty (" + std::to_string(header.width) + " \xC3\x97 " +
                std::to_string(header.height) + "); nothing written");
  }
  format.RefuseWhatItCannotHold(header.width, header.height);
}

// Whether a header makes a picture that can be written: not empty, and
// within what the format can hold.
bool MakesAPicture(const RasHeader::Bytes& raw, const PictureFormat& format) {
  if (!RasHeader::Decodes(raw)) {
    return false;
  }
  const RasHeader header = RasHeader::Decode(raw);
  return header.width != 0 && header.height != 0 && format.CanHold(header.width, header.height);
}

}  // namespace

std::size_t ConvertBatchBytes(std::uint64_t pixel_bytes) {
  // Fresh memory costs more than copying here, and the buffers are fresh for
  // each conversion: a small picture takes small batches.
  const std::uint64_t batch =
      std::clamp<std::uint64_t>(pixel_bytes / 16, PixelRowReader::kBatchBytes, kConvertBatchBytes);
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min(batch, pixel_bytes)));
}

ConvertOutcome ConvertRasFile(const ConvertRequest& request) {
  ConvertOutcome outcome;
  const FileAt& in = request.input;
  std::optional<FileSource> source;
  if (in.folder == AT_FDCWD && in.name == "-") {
    source.emplace(FileSource::StandardInput{});
  } else {
    source.emplace(in.folder, in.name, in.shown);
  }
  if (request.expected_input && source->Identity() != *request.expected_input) {
    throw Error(ErrorKind::kFileChanged, in.shown, 0);
  }
  RasHeader::Bytes raw{};
  const std::size_t header_bytes = source->Read(raw.data(), raw.size());
  if (header_bytes == 0) {
    throw Error("the file is empty");
  }
  if (header_bytes < RasHeader::kSize && !MakesAPicture(raw, *request.format)) {
    // The bytes it lacks, read as 0, left it no picture to write: the
    // failure is the file's, cut inside its header, whatever they made.
    throw Error(ShortHeaderText(header_bytes));
  }
  const RasHeader header = RasHeader::Decode(raw);
  RefuseWhatTheHeaderRules(header, *request.format);
  const std::uint64_t needed = PixelBytesOf(header);
  // An input whose size is known is judged before anything is written.
  std::optional<std::size_t> short_warning;  // where its warning stands
  if (header_bytes < RasHeader::kSize) {
    ReportShortInput(ShortHeaderText(header_bytes), "the picture is black", request, outcome);
  } else if (source->CanReadAt() && source->Size() >= RasHeader::kSize &&
             source->Size() - RasHeader::kSize < needed) {
    ReportShortInput(ShortPixelsText(source->Size() - RasHeader::kSize, needed),
                     "the rest is black", request, outcome);
    short_warning = outcome.warnings.size() - 1;
  }

  const FileAt out = request.output ? request.output() : FileAt{};
  const bool to_standard_output = out.folder == AT_FDCWD && out.name == "-";
  // A new output in the caller's folder is written without a look at its
  // name first (OutputOptions::presume_new); where the name turns out
  // taken, it is written again through a look. Not with keep_existing (a
  // run that keeps outputs mostly meets existing ones: a look costs less
  // than a conversion thrown away) and not from a stream, which cannot be
  // read again.
  bool presume_new = !to_standard_output && out.folder != AT_FDCWD &&
                     !request.output_policy.keep_existing && source->CanReadAt();
  for (;;) {
    std::optional<OutputFile> file;
    if (to_standard_output) {
      file.emplace(OutputFile::StandardOutput{});
    } else {
      file.emplace(out.folder, out.name, out.shown, OptionsOf(request, *source, out, presume_new));
    }
    if (WriteOutput(*source, header, header_bytes, request, out, *file, outcome, short_warning) !=
        OutputFile::Result::kTaken) {
      return outcome;
    }
    presume_new = false;
  }
}

void ConvertRasFileToBmp(const std::string& ras_path, const std::string& bmp_path,
                         const std::function<void()>& before_output) {
  ConvertRequest request;
  request.input = {AT_FDCWD, ras_path, ras_path};
  request.output = [&] {
    if (before_output) {
      before_output();
    }
    return FileAt{AT_FDCWD, bmp_path, bmp_path};
  };
  ConvertRasFile(request);
}

}  // namespace tolvane
