/*
 * Turns texts and configuration file values into typed settings, or into errors. SettingFromText
 * picks a parser by the wanted type, while SettingFromConfig visits the alternative that the file
 * value holds with ConfigToSetting. A text found in a file goes back through SettingFromText, so
 * it obeys the same rules as a text from the environment. The other alternatives convert directly
 * or end in a mismatch error. No state is kept between calls.
 */
#include "app/setting_value.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/value_text.h"
#include "base/text/white_space.h"

namespace qavo {

namespace {

// Matches whole spellings without trimming or case folding, so "tRUE", " true" and "yes" all fail.
Result<SettingValue> BoolFromText(std::string_view text) {
  if (text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True") return true;
  if (text == "0" || text == "f" || text == "F" || text == "FALSE" || text == "false" || text == "False") return false;
  return Fail(Error(fmt::format("invalid boolean {}", Quote(text))));
}

Result<SettingValue> IntegerFromText(std::string_view text) {
  // from_chars takes a minus sign but no plus sign.
  const std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  std::int64_t number = 0;
  // from_chars stops at the first character it cannot use and still reports success, so `end` has
  // to be compared with the end of the digits: "12x" stops after 12 and is refused below.
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error == std::errc::result_out_of_range) {
    return Fail(Error(fmt::format("integer {} is out of range", Quote(text))));
  }
  // Dropping the plus sign turns "+-5" into "-5", which would parse; comparing the leading minus
  // of both views refuses it. An empty text or a lone sign fails in from_chars itself.
  if (error != std::errc() || end != digits.data() + digits.size() ||
      digits.starts_with('-') != text.starts_with('-')) {
    return Fail(Error(fmt::format("invalid integer {}", Quote(text))));
  }
  return number;
}

std::vector<std::string> SplitTextList(std::string_view text) {
  std::vector<std::string> items;
  // An empty text names no item at all, not one empty item.
  if (TrimWhiteSpace(text).empty()) return items;
  // Each pass takes the text up to the next comma; without one, `comma` is npos and substr takes
  // the rest. Empty items are kept: "a,,b" gives "a", "" and "b", and "a," gives "a" and "".
  while (true) {
    const std::size_t comma = text.find(',');
    items.emplace_back(TrimWhiteSpace(text.substr(0, comma)));
    if (comma == std::string_view::npos) return items;
    text.remove_prefix(comma + 1);
  }
}

// What a configuration value is, for error messages.
std::string DescribeConfigValue(const ConfigValue& value) {
  return std::visit(
      [](const auto& alternative) -> std::string {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return Quote(alternative);
        } else if constexpr (std::is_same_v<T, ConfigShape>) {
          return alternative.name;
        } else if constexpr (std::is_same_v<T, ConfigList>) {
          return "a list";
        } else {
          return ValueText(alternative);
        }
      },
      value);
}

Error Mismatch(SettingType type, const ConfigValue& found) {
  return Error(fmt::format("expected {}, found {}", SettingTypeName(type), DescribeConfigValue(found)));
}

// The text of a single value of a file; nullopt for a shape.
std::optional<std::string> ConfigScalarText(const ConfigScalar& value) {
  return std::visit(
      [](const auto& alternative) -> std::optional<std::string> {
        using T = std::decay_t<decltype(alternative)>;
        if constexpr (std::is_same_v<T, ConfigShape>) {
          return std::nullopt;
        } else {
          return ValueText(alternative);
        }
      },
      value);
}

// NaN fails the trunc comparison, being unequal to itself, and the infinities fail the range
// checks. The upper bound is exclusive because the largest int64 is 2^63 - 1. Both checks must
// come before the cast, which is undefined for a number that does not fit.
Result<SettingValue> IntegerFromNumber(double number, const ConfigValue& found) {
  // -2^63 and 2^63 are exact as doubles.
  if (std::trunc(number) != number || number < -9223372036854775808.0 || number >= 9223372036854775808.0) {
    return Fail(Mismatch(SettingType::kInteger, found));
  }
  return static_cast<std::int64_t>(number);
}

// One shape among the items fails the whole list, so no shortened list is ever returned.
Result<SettingValue> TextListFromConfig(const ConfigList& list) {
  std::vector<std::string> texts;
  texts.reserve(list.size());
  for (const ConfigScalar& item : list) {
    std::optional<std::string> text = ConfigScalarText(item);
    if (!text) {
      return Fail(Error(
          fmt::format("expected a list of texts, found a list holding {}", DescribeConfigValue(ToConfigValue(item)))));
    }
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Reads one configuration value as a setting of `type`.
struct ConfigToSetting {
  // A reference, so the visitor must not outlive the value; SettingFromConfig makes one for a
  // single visit. The overloads pass it on so that errors describe the value as found.
  const ConfigValue& value;
  SettingType type;

  Result<SettingValue> operator()(const std::string& text) const { return SettingFromText(text, type); }
  Result<SettingValue> operator()(bool boolean) const {
    if (type == SettingType::kBool) return boolean;
    return TextOrMismatch(boolean);
  }
  Result<SettingValue> operator()(std::int64_t integer) const {
    if (type == SettingType::kInteger) return integer;
    return TextOrMismatch(integer);
  }
  Result<SettingValue> operator()(double number) const {
    if (type == SettingType::kInteger) return IntegerFromNumber(number, value);
    return TextOrMismatch(number);
  }
  Result<SettingValue> operator()(const ConfigShape&) const { return Fail(Mismatch(type, value)); }
  Result<SettingValue> operator()(const ConfigList& list) const {
    if (type == SettingType::kTextList) return TextListFromConfig(list);
    return Fail(Mismatch(type, value));
  }

  // A boolean or number, for a text setting, is its default text.
  template <typename Scalar>
  Result<SettingValue> TextOrMismatch(Scalar scalar) const {
    // Boolean and list settings end in the mismatch: the number 1 is no boolean although the text
    // "1" is, and a lone number does not become a list of one item.
    if (type == SettingType::kText) return ValueText(scalar);
    return Fail(Mismatch(type, value));
  }
};

}  // namespace

std::string_view SettingTypeName(SettingType type) {
  switch (type) {
    case SettingType::kText:
      return "a text";
    case SettingType::kBool:
      return "a boolean";
    case SettingType::kInteger:
      return "an integer";
    case SettingType::kTextList:
      return "a list of texts";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "";
}

Result<SettingValue> SettingFromText(std::string_view text, SettingType type) {
  switch (type) {
    case SettingType::kText:
      return std::string(text);
    case SettingType::kBool:
      return BoolFromText(text);
    case SettingType::kInteger:
      return IntegerFromText(text);
    case SettingType::kTextList:
      return SplitTextList(text);
  }
  return Fail(Error("unknown setting type"));
}

Result<SettingValue> SettingFromConfig(const ConfigValue& value, SettingType type) {
  return std::visit(ConfigToSetting{value, type}, value);
}

}  // namespace qavo
