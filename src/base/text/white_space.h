// White space as identifiers are trimmed of it: the ASCII blanks (space,
// tab, line feed, vertical tab, form feed, carriage return) and every other
// character with the Unicode White_Space property (U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000). Bytes that are
// not valid UTF-8 are never white space.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace qavo {

bool IsWhiteSpace(char32_t rune);

// `text` without the white space at both ends.
std::string_view TrimWhiteSpace(std::string_view text);

}  // namespace qavo
