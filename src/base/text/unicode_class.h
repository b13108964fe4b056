// Character classes of the system's texts, by Unicode general category:
// printable characters (shown as they are inside a quoted text) and decimal
// digits of every script; and the ASCII digits that numbers in file formats
// and protocol texts are written with.
//
// Thread-safety: pure functions over constant tables.
#pragma once

namespace qavo {

// A letter, mark, number, punctuation character or symbol, or the ASCII
// space. Other spaces, controls, format characters, surrogates, private-use
// and unassigned code points are not printable.
bool IsPrintable(char32_t rune);

// A decimal digit (general category Nd) of any script.
bool IsDecimalDigit(char32_t rune);

// One of '0' to '9'.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace qavo
