/*
 * Parses the text from left to right and then compares. TakeNumber and TakeOperator work on one
 * shared view: on success each cuts what it read off the front, so the next call begins where the
 * last one stopped, and on failure the view stays as it was. EvaluateNumericComparison calls them
 * as number, operator, number and checks the outcome once at the end.
 */
#include "fabric/tuning/numeric_comparison.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <utility>

#include "base/text/quote.h"

namespace qavo::fabric {
namespace {

enum class Operator { kLess, kLessEqual, kGreater, kGreaterEqual, kEqual, kNotEqual };

// Longer spellings first, so that "<=" is not read as "<".
constexpr std::array<std::pair<std::string_view, Operator>, 6> kOperators = {{
    {"<=", Operator::kLessEqual},
    {">=", Operator::kGreaterEqual},
    {"==", Operator::kEqual},
    {"!=", Operator::kNotEqual},
    {"<", Operator::kLess},
    {">", Operator::kGreater},
}};

// The cast is needed because isdigit is undefined for a negative char, which a byte above 127 can
// be.
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::size_t SkipDigits(std::string_view text, std::size_t at) {
  while (at < text.size() && IsDigit(text[at])) ++at;
  return at;
}

// Reads a decimal number at the front of `text` and drops it from there.
std::optional<double> TakeNumber(std::string_view& text) {
  std::size_t end = 0;
  if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
  const std::size_t integer_start = end;
  end = SkipDigits(text, end);
  // One digit on either side of the point is enough: "5." and ".5" pass, while "." and a lone sign
  // do not.
  bool digits = end > integer_start;
  if (end < text.size() && text[end] == '.') {
    const std::size_t fraction_start = end + 1;
    end = SkipDigits(text, fraction_start);
    digits = digits || end > fraction_start;
  }
  if (!digits) return std::nullopt;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    const std::size_t exponent_end = SkipDigits(text, exponent);
    // An exponent without digits refuses the whole number, so "1e" is not read as 1 with "e" left
    // over.
    if (exponent_end == exponent) return std::nullopt;
    end = exponent_end;
  }
  // from_chars takes no '+'; the sign is checked above.
  const std::string_view number = text.substr(text[0] == '+' ? 1 : 0, end - (text[0] == '+' ? 1 : 0));
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A value outside the range of double, such as 1e999, ends here as no number.
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  text.remove_prefix(end);
  return value;
}

void SkipBlanks(std::string_view& text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
}

std::optional<Operator> TakeOperator(std::string_view& text) {
  for (const auto& [spelling, op] : kOperators) {
    if (text.starts_with(spelling)) {
      text.remove_prefix(spelling.size());
      return op;
    }
  }
  return std::nullopt;
}

bool Compare(double left, Operator op, double right) {
  switch (op) {
    case Operator::kLess:
      return left < right;
    case Operator::kLessEqual:
      return left <= right;
    case Operator::kGreater:
      return left > right;
    case Operator::kGreaterEqual:
      return left >= right;
    case Operator::kEqual:
      return left == right;
    case Operator::kNotEqual:
      return left != right;
  }
  return false;
}

}  // namespace

// With "0.300000<=0.3" the steps take 0.3, then "<=", then 0.3. Both spellings parse to the same
// double, so the result is true.
Result<bool> EvaluateNumericComparison(std::string_view text) {
  std::string_view rest = text;
  SkipBlanks(rest);
  const std::optional<double> left = TakeNumber(rest);
  SkipBlanks(rest);
  const std::optional<Operator> op = TakeOperator(rest);
  SkipBlanks(rest);
  const std::optional<double> right = TakeNumber(rest);
  SkipBlanks(rest);
  // Text left over is an error as well, so "1<2<3" fails with "<3" remaining. The message quotes
  // the whole input, not the remainder.
  if (!left || !op || !right || !rest.empty()) {
    return Fail(Error(fmt::format("invalid numeric comparison {}", Quote(text))));
  }
  return Compare(*left, *op, *right);
}

}  // namespace qavo::fabric
