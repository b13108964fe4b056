/*
 * Builds the quoted text in one pass. Quote decodes the character at the front, copies or escapes
 * it, and drops as many bytes as the decoder took, so an invalid sequence advances by one byte and
 * the loop ends.
 */
#include "base/text/quote.h"

#include "base/text/unicode_class.h"
#include "base/text/utf8.h"

namespace qavo {
namespace {

constexpr char kLowerHex[] = "0123456789abcdef";

void AppendHexDigits(std::string& out, char32_t value, int digits) {
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kLowerHex[(value >> shift) & 0xF];
}

void AppendEscapedRune(std::string& out, char32_t rune) {
  switch (rune) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (rune < ' ' || rune == 0x7F) {
    out += "\\x";
    AppendHexDigits(out, rune, 2);
  } else if (rune < 0x10000) {
    out += "\\u";
    AppendHexDigits(out, rune, 4);
  } else {
    out += "\\U";
    AppendHexDigits(out, rune, 8);
  }
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    // Must come first: an invalid byte decodes to U+FFFD, which is printable, and the raw byte
    // would be copied.
    if (!decoded.valid) {
      out += "\\x";
      AppendHexDigits(out, static_cast<unsigned char>(text.front()), 2);
    } else if (decoded.rune == '"' || decoded.rune == '\\') {
      out += '\\';
      out += static_cast<char>(decoded.rune);
    } else if (IsPrintable(decoded.rune)) {
      out.append(text.substr(0, decoded.width));
    } else {
      AppendEscapedRune(out, decoded.rune);
    }
    text.remove_prefix(decoded.width);
  }
  out += '"';
  return out;
}

}  // namespace qavo
