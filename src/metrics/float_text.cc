/*
 * Formats a double by writing it in exponent form first, reading the decimal exponent back from
 * that text, and then choosing between that text and plain decimals.
 */
#include "metrics/float_text.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace qavo::metrics {

std::string FloatText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";

  char buffer[64];
  const auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view text(buffer, scientific.ptr);
  const std::string_view exponent_text = text.substr(text.find('e') + 1);
  int exponent = 0;
  // from_chars takes no plus sign.
  std::from_chars(exponent_text.data() + (exponent_text.front() == '+' ? 1 : 0),
                  exponent_text.data() + exponent_text.size(), exponent);
  // 1000000 gives "1e+06" with exponent 6 and is returned as is; 123456 gives "1.23456e+05" with
  // exponent 5 and goes on to become "123456".
  if (exponent < -4 || exponent >= 6) return std::string(text);

  // Overwrites the buffer that `text` views, so `text` must not be read after this.
  const auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, fixed.ptr);
}

}  // namespace qavo::metrics
