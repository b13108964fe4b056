/*
 * Finds the position by walking the text from its start, so the cost grows with the offset.
 */
#include "app/text_position.h"

#include <algorithm>

namespace qavo {

TextPosition PositionAt(std::string_view text, std::size_t offset) {
  TextPosition position;
  const std::size_t end = std::min(offset, text.size());
  for (std::size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n') {
      ++position.line;
      position.column = 1;
    } else if ((byte & 0xC0) != 0x80) {  // not a continuation byte
      // A character counts at its first byte: "é", bytes C3 A9, adds one column.
      ++position.column;
    }
  }
  return position;
}

}  // namespace qavo
