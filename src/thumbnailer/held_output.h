#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "io/file_identity.h"
#include "io/unique_fd.h"

namespace tolvane {

// An output that the caller made itself and holds open to read the
// thumbnail back through its own descriptor (as thumbnail services do with
// a file they create exclusively): an empty regular file of this user's,
// with no other name. A new file renamed over it would never reach that
// descriptor, so the PNG is written into the file itself, and the file is
// emptied again when the write fails or a signal ends the program, which
// every caller reads as "no thumbnail". Anything else at the name (a link,
// a file with content or another name, another user's file, a FIFO) is
// left to OutputFile and its whole-or-nothing rename.
class HeldOutput {
 public:
  // Opens `path` for writing where it is such a file, and not the file
  // `input`; else an invalid HeldOutput. Changes nothing.
  HeldOutput(const std::string& path, FileIdentity input);
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  bool Valid() const { return file_.Valid(); }

  // Writes all of `data` as the file's content. Raises "Stream write
  // error" (the file then empty again) where it cannot, and "Cannot create
  // file PATH" where content has appeared in the file meanwhile, which is
  // then left as it is.
  void Write(const std::uint8_t* data, std::size_t size);

 private:
  void Empty() noexcept;

  std::string path_;
  UniqueFd file_;
};

}  // namespace tolvane
