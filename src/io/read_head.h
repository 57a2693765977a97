#pragma once

#include <cstddef>
#include <cstdint>

namespace tolvane {

// Reads the first `size` bytes of the open file `fd` into `data`, by
// positioned reads (its offset stays); fewer where the file is shorter or a
// read fails. Returns how many it read.
std::size_t ReadHead(int fd, std::uint8_t* data, std::size_t size) noexcept;

// The same for the `size` bytes from `offset` on.
std::size_t ReadBytesAt(int fd, std::uint64_t offset, std::uint8_t* data,
                        std::size_t size) noexcept;

}  // namespace tolvane
