#include "base/text/white_space.h"

#include <cstddef>

#include "base/text/utf8.h"

namespace qavo {

bool IsWhiteSpace(char32_t rune) {
  switch (rune) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case U' ':
    case U'\u0085':
    case U'\u00A0':
    case U'\u1680':
    case U'\u2028':
    case U'\u2029':
    case U'\u202F':
    case U'\u205F':
    case U'\u3000':
      return true;
    default:
      return rune >= U'\u2000' && rune <= U'\u200A';
  }
}

std::string_view TrimWhiteSpace(std::string_view text) {
  // One pass forward: an invalid byte is never white space, so decoding
  // forward finds the same ends as decoding from either side.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < text.size();) {
    const DecodedRune decoded = DecodeRune(text.substr(at));
    if (!decoded.valid || !IsWhiteSpace(decoded.rune)) {
      if (begin == text.size()) begin = at;
      end = at + decoded.width;
    }
    at += decoded.width;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

}  // namespace qavo
