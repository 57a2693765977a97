#pragma once

#include <memory>

#include "bitmap/picture_format.h"
#include "cli/options.h"

namespace tolvane {

// The format the options ask for (--format, --png-level); a large PNG is
// compressed on up to `threads` threads at once.
std::unique_ptr<PictureFormat> OutputFormatFor(const Ras2BmpOptions& options, unsigned threads);

}  // namespace tolvane
