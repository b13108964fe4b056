/*
 * Converts between UTF-8 and code points with bit masks. DecodeRune takes the width from the lead
 * byte, gathers six bits from each further byte and checks the range last; IsValidUtf8 repeats it
 * up to the first failure.
 */
#include "base/text/utf8.h"

namespace qavo {

DecodedRune DecodeRune(std::string_view text) {
  constexpr DecodedRune kInvalid{U'\uFFFD', 1, false};
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t width;
  char32_t rune;
  char32_t min_rune;
  // C0 and C1 could only start overlong forms of ASCII, so the range begins at C2.
  if (lead >= 0xC2 && lead <= 0xDF) {
    width = 2, rune = lead & 0x1F, min_rune = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    width = 3, rune = lead & 0x0F, min_rune = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    width = 4, rune = lead & 0x07, min_rune = 0x10000;
  } else {
    return kInvalid;
  }
  // Must precede the loop, which would otherwise read past the end.
  if (text.size() < width) return kInvalid;
  for (std::size_t i = 1; i < width; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return kInvalid;
    rune = (rune << 6) | (byte(i) & 0x3F);
  }
  // E0 80 AF gathers to 0x2F, below the 0x800 that needs three bytes, so it is overlong.
  if (rune < min_rune || !IsValidRune(rune)) return kInvalid;
  return {rune, width, true};
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const DecodedRune decoded = DecodeRune(text);
    if (!decoded.valid) return false;
    text.remove_prefix(decoded.width);
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t rune) {
  if (rune < 0x80) {
    out += static_cast<char>(rune);
  } else if (rune < 0x800) {
    out += static_cast<char>(0xC0 | (rune >> 6));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    // U+20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (rune >> 12));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (rune >> 18));
    out += static_cast<char>(0x80 | ((rune >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((rune >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (rune & 0x3F));
  }
}

}  // namespace qavo
