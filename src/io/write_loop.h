#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tolvane {

// The one write loop of every output: writes all `size` bytes to `fd`, at
// `offset` when given (pwrite), else where the file stands (write); waits
// for a stream set not to wait. Raises "Stream write error"
// (ErrorKind::kWriteFailed, with `shown` and the system's reason) unless
// every byte is written.
void WriteFully(int fd, const std::uint8_t* data, std::size_t size, std::optional<off_t> offset,
                const std::string& shown);

// Two parts written one after the other where the file stands, in one call
// where the system takes them both at once.
void WriteBothFully(int fd, const std::uint8_t* first, std::size_t first_size,
                    const std::uint8_t* second, std::size_t second_size, const std::string& shown);

// The same for `size` zero bytes.
void WriteZerosFully(int fd, std::uint64_t size, std::optional<off_t> offset,
                     const std::string& shown);

}  // namespace tolvane
