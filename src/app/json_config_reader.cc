#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/config_readers.h"
#include "app/text_position.h"

namespace qavo {

namespace {

// A JSON value as a single setting or list item; lists and objects inside
// a list are shapes only.
ConfigScalar JsonScalar(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get<std::string>();
    case nlohmann::json::value_t::boolean:
      return value.get<bool>();
    case nlohmann::json::value_t::number_integer:
      return value.get<std::int64_t>();
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(number);
      }
      return static_cast<double>(number);
    }
    case nlohmann::json::value_t::number_float:
      return value.get<double>();
    case nlohmann::json::value_t::array:
      return ConfigShape{"a list"};
    case nlohmann::json::value_t::object:
      return ConfigShape{"an object"};
    default:
      return ConfigShape{"null"};
  }
}

ConfigValue JsonSetting(const nlohmann::json& value) {
  if (!value.is_array()) return ToConfigValue(JsonScalar(value));
  ConfigList list;
  for (const nlohmann::json& item : value) list.push_back(JsonScalar(item));
  return list;
}

// nlohmann's message without its "[json.exception...] parse error at line
// L, column C: " lead, whose position this reader gives in its own terms.
std::string JsonErrorReason(std::string_view what) {
  const std::size_t colon = what.find(": ");
  return std::string(colon == std::string_view::npos ? what : what.substr(colon + 2));
}

}  // namespace

ConfigParse ReadJsonConfig(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    // e.byte counts from 1 and points at the last byte read.
    const TextPosition position = PositionAt(text, e.byte > 0 ? e.byte - 1 : 0);
    return std::unexpected(ConfigSyntaxError{position.line, position.column, JsonErrorReason(e.what())});
  } catch (const std::exception& e) {
    return std::unexpected(ConfigSyntaxError{0, 0, e.what()});
  }
  if (!document.is_object()) return std::unexpected(ConfigSyntaxError{1, 1, "the top level is not an object"});
  ConfigEntries entries;
  for (const auto& [key, value] : document.items()) {
    if (!value.is_null()) entries.insert_or_assign(key, JsonSetting(value));
  }
  return entries;
}

}  // namespace qavo
