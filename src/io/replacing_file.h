#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// Writes a file so that a failure never destroys what was there before: the
// bytes go to a temporary file beside the target, which replaces the target
// only once every byte is written. A symbolic link is followed to the file it
// names, and a replaced file keeps its permission bits. Targets that are not
// regular files (devices, pipes) are written directly.
class ReplacingFile {
 public:
  // Raises "Cannot create file <path>" when the file cannot be made.
  explicit ReplacingFile(const std::string& path);
  // Without Commit, the temporary file is removed and the target left alone.
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // Raises "Stream write error" unless every byte is written.
  void Write(const std::uint8_t* data, std::size_t size);

  // Positioned writes, for files written out of order; only where
  // ReplacesByRename() holds, as a device or pipe cannot take them.
  bool ReplacesByRename() const { return !temporary_.empty(); }
  // Makes the file `size` bytes long; bytes not written read as 0.
  void Resize(std::uint64_t size);
  void WriteAt(std::uint64_t offset, const std::uint8_t* data, std::size_t size);

  // Puts the written file in place of the target.
  void Commit();

 private:
  void OpenDirect();
  void OpenTemporary(bool target_exists, unsigned mode, unsigned owner, unsigned group);
  void Discard();
  void Put(const std::uint8_t* data, std::size_t size, std::optional<std::uint64_t> offset);
  [[noreturn]] static void WriteFailed();

  std::string path_;    // as the caller named it, for messages
  std::string target_;  // the file actually replaced, after links
  std::string temporary_;
  int fd_ = -1;
  bool replaces_existing_ = false;
};

}  // namespace tolvane
