#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane {

// A named temporary that a killed run left is told from a user's file of a
// like name by what it holds: each writer of files through OutputFile says
// what it puts first into them, and only a file that begins so (or an empty
// one, made but not yet written) is taken for one of ours.

// How many of a file's first bytes a check is given (fewer in a shorter file).
constexpr std::size_t kTemporaryHeadLength = 128;

// Whether a file of `size` bytes that begins with `head` may be what the
// writer was writing.
using TemporaryContentCheck = bool (*)(std::span<const std::uint8_t> head, std::uint64_t size);

// Adds a writer's check; true, so that it can be called to initialise a
// constant at namespace scope of the writer's own file.
bool RecogniseTemporariesBy(TemporaryContentCheck check) noexcept;

// Whether a file of `size` bytes that begins with `head` may be one of our
// temporaries: empty, or as one of the checks added says.
bool MayBeOurTemporary(std::span<const std::uint8_t> head, std::uint64_t size) noexcept;

// The same for the open file `fd` of `size` bytes, its first bytes read: a
// file that cannot be read, or changes while it is, is none of ours.
bool HoldsWhatATemporaryMay(int fd, std::uint64_t size) noexcept;

}  // namespace tolvane
