// The line and column of a byte offset in a text, as parse errors report
// them: both count from 1, and columns count characters (UTF-8 sequences),
// not bytes.
//
// Thread-safety: pure function.
#pragma once

#include <cstddef>
#include <string_view>

namespace qavo {

struct TextPosition {
  int line = 1;
  int column = 1;
};

// The position of the byte at `offset`; an offset past the end gives the
// position just after the last character.
TextPosition PositionAt(std::string_view text, std::size_t offset);

}  // namespace qavo
