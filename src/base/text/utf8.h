// UTF-8, one character at a time. Decoding follows the rules the system's
// texts follow: overlong forms, surrogates and code points past U+10FFFF are
// invalid, and an invalid sequence counts as one invalid byte. Encoding
// serves the readers that turn \u escapes into text.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qavo {

struct DecodedRune {
  char32_t rune;      // U+FFFD when the sequence is invalid
  std::size_t width;  // bytes taken: 1 to 4; 1 for an invalid sequence
  bool valid;
};

// Decodes the character at the start of the non-empty `text`.
DecodedRune DecodeRune(std::string_view text);

// Whether every character of `text` decodes.
bool IsValidUtf8(std::string_view text);

// Whether `rune` is a code point that AppendUtf8 can write: not a surrogate,
// at most U+10FFFF.
constexpr bool IsValidRune(char32_t rune) { return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF); }

// Appends `rune`, a valid code point, in UTF-8.
void AppendUtf8(std::string& out, char32_t rune);

}  // namespace qavo
