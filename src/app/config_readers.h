// The readers of the configuration file formats. Each takes the whole text
// of a file and gives its top-level settings, or the first syntax error
// with its position; none throws, whatever the text.
//
// - HCL: flat `key = value` lines (see hcl_reader.cc for the exact form).
// - Properties: Java-style `key = value`, `key: value` or `key value` lines;
//   every value is a text.
// - JSON: one object.
// - YAML: one mapping; scalars are texts, read as the option's type later.
// - TOML: the top-level table.
//
// An empty text is an empty set of settings in every format but JSON, where
// it does not parse.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

#include "app/config_value.h"

namespace qavo {

ConfigParse ReadHclConfig(std::string_view text);
ConfigParse ReadPropertiesConfig(std::string_view text);
ConfigParse ReadJsonConfig(std::string_view text);
ConfigParse ReadYamlConfig(std::string_view text);
ConfigParse ReadTomlConfig(std::string_view text);

}  // namespace qavo
