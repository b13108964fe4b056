/*
 * Splits a version text at its dots, turns three digit-only pieces into numbers and compares two
 * versions by major and minor number. NewSemantic checks the piece count first, then each piece in
 * turn for digits and for conversion, so the first failing piece decides the error. Validate
 * parses only when the two texts differ.
 */
#include "base/values/semantic_version.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/unicode_class.h"
#include "base/text/utf8.h"

namespace qavo::version {
namespace {

// True for an empty piece, which ParseComponent then rejects as invalid syntax. This test also
// keeps signs away from the conversion.
bool OnlyDecimalDigits(std::string_view piece) {
  while (!piece.empty()) {
    const DecodedRune decoded = DecodeRune(piece);
    if (!decoded.valid || !IsDecimalDigit(decoded.rune)) return false;
    piece.remove_prefix(decoded.width);
  }
  return true;
}

// The piece as a signed 64-bit decimal number.
Result<std::uint64_t> ParseComponent(std::string_view piece) {
  // Signed, so the largest accepted component is 9223372036854775807.
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
  if (ec == std::errc::result_out_of_range)
    return Fail(Error(fmt::format("parsing {}: value out of range", Quote(piece))));
  // The end check catches a partial conversion, such as an ASCII digit followed by a digit of
  // another script.
  if (ec != std::errc() || end != piece.data() + piece.size()) {
    return Fail(Error(fmt::format("parsing {}: invalid syntax", Quote(piece))));
  }
  return static_cast<std::uint64_t>(number);
}

}  // namespace

Result<Semantic> NewSemantic(std::string_view text) {
  std::vector<std::string_view> pieces;  // an empty text is one empty piece
  for (std::size_t start = 0;;) {
    const std::size_t dot = text.find('.', start);
    // For the last piece the length is past the end and substr cuts it short; after a trailing
    // dot, start equals the text's size and the piece is empty.
    pieces.push_back(text.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() != 3) {
    return Fail(Error(fmt::format("{}: expected 3 components (major, minor & patch), found {}", text, pieces.size())));
  }
  std::array<std::uint64_t, 3> numbers{};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!OnlyDecimalDigits(pieces[i]))
      return Fail(Error(fmt::format("{}: must only contain digit and '.' chars", text)));
    Result<std::uint64_t> number = ParseComponent(pieces[i]);
    if (!number) return Fail(number.error());
    numbers[i] = *number;
  }
  return Semantic{numbers[0], numbers[1], numbers[2]};
}

Result<void> Validate(std::string_view app_a, std::string_view version_a, std::string_view app_b,
                      std::string_view version_b) {
  if (version_a == version_b) return {};
  const Result<Semantic> a = NewSemantic(version_a);
  const Result<Semantic> b = NewSemantic(version_b);
  // The patch number is ignored, and parse errors are dropped in favour of the message below.
  if (a && b && a->SameMajorMinor(*b)) return {};
  return Fail(Error(fmt::format("versions incompatible: {}({}) <-> {}({})", app_a, version_a, app_b, version_b)));
}

}  // namespace qavo::version
