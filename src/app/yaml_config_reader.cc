/*
 * Turns YAML text into configuration entries, or into a syntax error with a position where one is
 * known. ReadYamlConfig loads the text, requires a mapping with scalar keys, and passes non-null
 * values to YamlSetting, which relies on YamlScalar for single values and list items.
 */
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <yaml-cpp/yaml.h>

#include "app/config_readers.h"

namespace qavo {

namespace {

ConfigSyntaxError YamlError(const YAML::Mark& mark, std::string reason) {
  if (mark.is_null()) return {0, 0, std::move(reason)};
  return {mark.line + 1, mark.column + 1, std::move(reason)};
}

// A YAML node as a single setting or list item. Scalars stay texts: the
// option's type decides how they read.
ConfigScalar YamlScalar(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Scalar:
      return node.Scalar();
    case YAML::NodeType::Sequence:
      return ConfigShape{"a list"};
    case YAML::NodeType::Map:
      return ConfigShape{"a mapping"};
    default:
      return ConfigShape{"null"};
  }
}

ConfigValue YamlSetting(const YAML::Node& node) {
  if (!node.IsSequence()) return ToConfigValue(YamlScalar(node));
  ConfigList list;
  for (const YAML::Node& item : node) list.push_back(YamlScalar(item));
  return list;
}

}  // namespace

ConfigParse ReadYamlConfig(std::string_view text) {
  try {
    const YAML::Node document = YAML::Load(std::string(text));
    ConfigEntries entries;
    if (document.IsNull()) return entries;
    if (!document.IsMap()) return std::unexpected(YamlError(document.Mark(), "the top level is not a mapping"));
    for (const auto& entry : document) {
      if (!entry.first.IsScalar()) return std::unexpected(YamlError(entry.first.Mark(), "a key is not a scalar"));
      // A null value adds no entry, and leaves one already stored under the same key in place.
      if (!entry.second.IsNull()) entries.insert_or_assign(entry.first.Scalar(), YamlSetting(entry.second));
    }
    return entries;
  } catch (const YAML::Exception& e) {
    // Must come before the std::exception handler, which would match too but lose the position.
    return std::unexpected(YamlError(e.mark, e.msg));
  } catch (const std::exception& e) {
    return std::unexpected(ConfigSyntaxError{0, 0, e.what()});
  }
}

}  // namespace qavo
