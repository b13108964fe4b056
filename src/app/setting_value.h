// The typed value of one setting: a text, a boolean, an integer or a list of
// texts, and how the texts of the environment and the values of a
// configuration file are read as each type:
// - a boolean from a text: "1", "t", "T", "TRUE", "true", "True" and "0",
//   "f", "F", "FALSE", "false", "False";
// - an integer from a text: decimal digits with an optional sign; from a
//   file number: one without a fraction;
// - a list of texts from a text: its comma-separated items, white space
//   around them dropped (white_space.h), and no item at all from an empty or
//   blank text; from a file list: its items as texts;
// - a text from a file's boolean or number: its default text.
// Anything else is an error that says what was expected and what was found.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config_value.h"
#include "base/error/error.h"

namespace qavo {

// In the order of SettingValue's alternatives.
enum class SettingType { kText, kBool, kInteger, kTextList };

using SettingValue = std::variant<std::string, bool, std::int64_t, std::vector<std::string>>;

inline SettingType TypeOf(const SettingValue& value) { return static_cast<SettingType>(value.index()); }

// "a text", "a boolean", "an integer", "a list of texts".
std::string_view SettingTypeName(SettingType type);

// A text, such as an environment variable's value, read as `type`.
Result<SettingValue> SettingFromText(std::string_view text, SettingType type);

// A configuration file's value read as `type`.
Result<SettingValue> SettingFromConfig(const ConfigValue& value, SettingType type);

}  // namespace qavo
