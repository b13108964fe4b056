// Character classes of the system's texts, by Unicode general category:
// printable characters (shown as they are inside a quoted text) and decimal
// digits of every script.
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

}  // namespace qavo
