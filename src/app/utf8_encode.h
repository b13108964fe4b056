// Encoding of one Unicode code point as UTF-8, for the readers that turn
// \u escapes into text.
//
// Thread-safety: pure function.
#pragma once

#include <string>

namespace qavo {

// Appends `rune`, a valid code point (not a surrogate, at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t rune);

// Whether `rune` is a code point that AppendUtf8 can write.
constexpr bool IsValidRune(char32_t rune) { return rune <= 0x10FFFF && (rune < 0xD800 || rune > 0xDFFF); }

}  // namespace qavo
