/*
 * Makes text fit for one line of output in a single pass from front to back. ASCII is judged byte
 * by byte; from 0x80 up, Utf8SequenceAt decides whether a whole sequence is handled at once or
 * just its first byte is escaped.
 */
#include "cli/message_text.h"

#include <cstdint>

namespace tolvane {
namespace {

void AppendOctal(std::string& shown, unsigned char byte) {
  shown += '\\';
  // The byte splits into 2, 3 and 3 bits, so three digits always suffice: 0x1B becomes \033.
  shown += static_cast<char>('0' + (byte >> 6));
  shown += static_cast<char>('0' + ((byte >> 3) & 7));
  shown += static_cast<char>('0' + (byte & 7));
}

}  // namespace

std::size_t Utf8SequenceAt(std::string_view text, std::uint32_t& code) {
  if (text.empty()) {
    return 0;
  }
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  // 0xC0 and 0xC1 could start only overlong forms; leaving them out here is why the overlong check
  // below needs no case for length 2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) {
      return 0;
    }
    // Each continuation byte adds six bits: for C3 A9, code is 3, then (3 << 6) | 0x29 = 0xE9.
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no characters.
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return 0;
  }
  return length;
}

std::string WithVisibleControls(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      if (byte >= 0x20 && byte != 0x7F) {
        shown += static_cast<char>(byte);
      } else if (byte == '\n') {
        shown += "\\n";
      } else if (byte == '\t') {
        shown += "\\t";
      } else if (byte == '\r') {
        shown += "\\r";
      } else {
        AppendOctal(shown, byte);
      }
      ++at;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = Utf8SequenceAt(text.substr(at), code);
    if (length == 0) {
      AppendOctal(shown, byte);  // a byte of no valid sequence
      // Moving on by one byte lets a valid sequence right after a stray byte still be found.
      ++at;
      continue;
    }
    for (std::size_t i = 0; i < length; ++i) {
      // The bytes C2 9B decode to 0x9B, so both are escaped, as \302\233.
      if (code >= 0x80 && code <= 0x9F) {
        AppendOctal(shown, static_cast<unsigned char>(text[at + i]));  // a C1 control
      } else {
        shown += text[at + i];
      }
    }
    at += length;
  }
  return shown;
}

}  // namespace tolvane
