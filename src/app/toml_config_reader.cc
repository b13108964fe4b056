#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include "app/config_readers.h"
#include "app/text_position.h"

namespace qavo {

namespace {

// toml++ walks and frees the tables made by dotted keys and table headers
// (a.b.c = 1, [a.b.c]) recursively, one stack frame per key part, so a
// file of some ten thousand key parts overflows the stack. Inline values
// it limits itself. A configuration file holds a few flat settings: refuse
// a text with more dots outside its strings and comments than this, which
// bounds the depth of every key (counting the dots of numbers and times too
// only makes the bound safer).
constexpr std::size_t kMaxTomlDots = 1024;

// The offset of the dot past kMaxTomlDots outside strings and comments, if
// there is one. Strings end no later than toml++ ends them, so no dot that
// toml++ reads as part of a key is missed.
std::optional<std::size_t> FindTooManyTomlDots(std::string_view text) {
  std::size_t dots = 0;
  std::size_t at = 0;
  // Moves past the next `end` (the closing quotes or the line feed of a
  // comment); a single-line string stops at the end of its line instead.
  const auto skip_past = [&](std::string_view end, bool single_line) {
    const bool escapes = end.starts_with('"');
    while (at < text.size() && !text.substr(at).starts_with(end)) {
      if (single_line && text[at] == '\n') return;
      const bool escaped_char_follows =
          escapes && text[at] == '\\' && at + 1 < text.size() && !(single_line && text[at + 1] == '\n');
      at += escaped_char_follows ? 2 : 1;
    }
    at += end.size();
  };
  while (at < text.size()) {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) {
      const std::string_view quotes = rest.substr(0, 3);
      at += 3;
      skip_past(quotes, /*single_line=*/false);
    } else if (rest[0] == '"' || rest[0] == '\'') {
      ++at;
      skip_past(rest.substr(0, 1), /*single_line=*/true);
    } else if (rest[0] == '#') {
      skip_past("\n", /*single_line=*/false);
    } else {
      if (rest[0] == '.' && ++dots > kMaxTomlDots) return at;
      ++at;
    }
  }
  return std::nullopt;
}

// A TOML node as a single setting or list item; tables, nested arrays and
// dates are shapes only.
ConfigScalar TomlScalar(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return std::string(node.as_string()->get());
    case toml::node_type::integer:
      return node.as_integer()->get();
    case toml::node_type::floating_point:
      return node.as_floating_point()->get();
    case toml::node_type::boolean:
      return node.as_boolean()->get();
    case toml::node_type::array:
      return ConfigShape{"an array"};
    case toml::node_type::table:
      return ConfigShape{"a table"};
    default:
      return ConfigShape{"a date or time"};
  }
}

ConfigValue TomlSetting(const toml::node& node) {
  const toml::array* array = node.as_array();
  if (array == nullptr) return ToConfigValue(TomlScalar(node));
  ConfigList list;
  for (const toml::node& item : *array) list.push_back(TomlScalar(item));
  return list;
}

}  // namespace

ConfigParse ReadTomlConfig(std::string_view text) {
  if (const std::optional<std::size_t> offset = FindTooManyTomlDots(text)) {
    const TextPosition position = PositionAt(text, *offset);
    return std::unexpected(ConfigSyntaxError{
        position.line, position.column,
        "keys may nest too deeply: more than " + std::to_string(kMaxTomlDots) + " dots outside strings and comments"});
  }
  try {
    const toml::table table = toml::parse(text);
    ConfigEntries entries;
    for (const auto& [key, node] : table) entries.insert_or_assign(std::string(key.str()), TomlSetting(node));
    return entries;
  } catch (const toml::parse_error& e) {
    const toml::source_position& at = e.source().begin;
    return std::unexpected(
        ConfigSyntaxError{static_cast<int>(at.line), static_cast<int>(at.column), std::string(e.description())});
  } catch (const std::exception& e) {
    return std::unexpected(ConfigSyntaxError{0, 0, e.what()});
  }
}

}  // namespace qavo
