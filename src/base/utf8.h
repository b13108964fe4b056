// Decoding of UTF-8 one character at a time, with the rules the system's
// texts follow: overlong forms, surrogates and code points past U+10FFFF are
// invalid, and an invalid sequence counts as one invalid byte.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string_view>

namespace qavo {

struct DecodedRune {
  char32_t rune;       // U+FFFD when the sequence is invalid
  std::size_t width;   // bytes taken: 1 to 4; 1 for an invalid sequence
  bool valid;
};

// Decodes the character at the start of the non-empty `text`.
DecodedRune DecodeRune(std::string_view text);

// Whether every character of `text` decodes.
bool IsValidUtf8(std::string_view text);

}  // namespace qavo
