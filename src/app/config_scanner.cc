/*
 * Holds the scanner's larger steps: reading hexadecimal digits, recording the first error and
 * naming a character for a message.
 */
#include "app/config_scanner.h"

#include <utility>

#include "app/text_position.h"
#include "base/text/quote.h"
#include "base/text/unicode_class.h"
#include "base/text/utf8.h"

namespace qavo {

bool ConfigScanner::ReadHex(int digits, char32_t& value) {
  char32_t number = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = Peek(i);
    int digit;
    if (IsAsciiDigit(c)) {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    number = number * 16 + static_cast<char32_t>(digit);
  }
  // Moves only once every digit is read. Peek gives '\0' past the end, so a short text fails above
  // with offset and `value` unchanged.
  Advance(static_cast<std::size_t>(digits));
  value = number;
  return true;
}

bool ConfigScanner::Fail(std::size_t offset, std::string reason) {
  // Later errors are dropped, so callers may fail again while unwinding.
  if (!failed_) {
    const TextPosition position = PositionAt(text_, offset);
    error_ = {position.line, position.column, std::move(reason)};
    failed_ = true;
  }
  return false;
}

std::string ConfigScanner::Describe(std::size_t offset) const {
  if (offset >= text_.size()) return "end of file";
  const std::string_view rest = text_.substr(offset);
  // Takes the whole UTF-8 character, not one byte.
  return Quote(rest.substr(0, DecodeRune(rest).width));
}

}  // namespace qavo
