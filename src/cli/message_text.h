#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane {

// The text with each control character written as an escape, so that a
// message stays one line and cannot steer the terminal: \n, \t and \r, and
// \ooo (octal) for the bytes of any other C0 or C1 control character (a
// newline in a file name, an escape sequence) and for each byte that belongs
// to no valid UTF-8 sequence. Letters of any script stay as they are.
std::string WithVisibleControls(std::string_view text);

// The length of the valid UTF-8 sequence of two to four bytes that starts
// `text`, with its code point in `code`; 0 where the first byte starts
// none (ASCII included), the sequence is cut short, overlong, a surrogate
// or past U+10FFFF.
std::size_t Utf8SequenceAt(std::string_view text, std::uint32_t& code);

}  // namespace tolvane
