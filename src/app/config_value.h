// What a configuration file holds, as its reader found it and before the
// settings store reads each value as its option's type. The readers of every
// format produce the same few shapes: texts, booleans, integers,
// floating-point numbers and flat lists of those. A value of any other shape
// (a table, a nested list, a null inside a list, a date) keeps only the name
// of its shape, so that an option given one can say what it got; a null
// setting is left out, as if the key were absent.
//
// Thread-safety: plain values.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qavo {

// A value that no flat setting takes, named by its shape ("a table").
struct ConfigShape {
  std::string name;
  bool operator==(const ConfigShape&) const = default;
};

using ConfigScalar = std::variant<std::string, bool, std::int64_t, double, ConfigShape>;
using ConfigList = std::vector<ConfigScalar>;
using ConfigValue = std::variant<std::string, bool, std::int64_t, double, ConfigShape, ConfigList>;

// A single value as a setting of its own.
inline ConfigValue ToConfigValue(ConfigScalar scalar) {
  return std::visit(
      [](auto&& alternative) {
        return ConfigValue(std::in_place_type<std::decay_t<decltype(alternative)>>,
                           std::forward<decltype(alternative)>(alternative));
      },
      std::move(scalar));
}

// The settings of one file by key; a key given twice keeps its last value.
using ConfigEntries = std::map<std::string, ConfigValue, std::less<>>;

// Why a configuration text does not parse, and where: line and column count
// from 1 (columns in characters); 0 when the reader gives no position.
struct ConfigSyntaxError {
  int line = 0;
  int column = 0;
  std::string reason;
};

using ConfigParse = std::expected<ConfigEntries, ConfigSyntaxError>;

}  // namespace qavo
