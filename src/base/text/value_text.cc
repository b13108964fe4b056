#include "base/text/value_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace qavo {
namespace {

// The shortest decimal digits that read back as the same number, and the
// exponent of the first digit: 1234.5 is {"12345", 3}.
struct ShortestDigits {
  std::string digits;
  int exponent;
};

template <typename Float>
ShortestDigits ShortestDigitsOf(Float magnitude) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(std::begin(buffer), std::end(buffer), magnitude, std::chars_format::scientific);
  const std::string_view text(buffer, end);  // d[.ddd]e±XX
  const std::size_t e = text.find('e');
  ShortestDigits result{std::string(text.substr(0, e)), 0};
  if (result.digits.size() > 1) result.digits.erase(1, 1);  // the decimal point
  std::from_chars(text.data() + e + 2, end, result.exponent);
  if (text[e + 1] == '-') result.exponent = -result.exponent;
  return result;
}

// Go's %v of a floating-point number: the shortest digits, in exponent form
// when the exponent is below -4 or 6 and above, else in plain decimals.
template <typename Float>
std::string FloatText(Float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-Inf" : "+Inf";

  const auto [digits, exponent] = ShortestDigitsOf(std::fabs(value));
  std::string text = std::signbit(value) ? "-" : "";
  if (exponent < -4 || exponent >= 6) {
    text += digits.front();
    if (digits.size() > 1) text += '.' + digits.substr(1);
    return text + fmt::format("e{}{:02d}", exponent < 0 ? '-' : '+', std::abs(exponent));
  }
  const int integer_digits = exponent + 1;
  if (integer_digits <= 0) return text + "0." + std::string(-integer_digits, '0') + digits;
  const auto split = static_cast<std::size_t>(integer_digits);
  if (digits.size() <= split) return text + digits + std::string(split - digits.size(), '0');
  return text + digits.substr(0, split) + '.' + digits.substr(split);
}

}  // namespace

std::string ValueText(double value) { return FloatText(value); }
std::string ValueText(float value) { return FloatText(value); }

std::string HexText(std::string_view bytes) {
  constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += kHexDigits[byte >> 4];
    text += kHexDigits[byte & 0xF];
  }
  return text;
}

}  // namespace qavo
