// Reading one configuration file into its settings. The format follows the
// extension: .hcl, .json, .yaml or .yml, .toml, and .properties, .props or
// .prop for properties files; any other extension is an error, reported
// before the file is opened.
//
// A file that does not exist fails with an error of kind
// kConfigFileNotFound, one that may not be read with
// kConfigFilePermissionDenied, so that a search can skip them. Only regular
// files are read, so a directory or a FIFO fails instead of blocking. A file
// that does not parse gives an error naming the file and the position:
// "path:line:column: reason".
//
// Thread-safety: pure functions (apart from reading the file).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/config_value.h"
#include "base/error/error.h"
#include "base/error/error_kind.h"

namespace qavo {

inline constexpr ErrorKind kConfigFileNotFound("no such file or directory");
inline constexpr ErrorKind kConfigFilePermissionDenied("permission denied");

enum class ConfigFormat { kHcl, kJson, kYaml, kToml, kProperties };

// The format of a file by its extension; nullopt when it is not supported.
std::optional<ConfigFormat> ConfigFormatOfPath(std::string_view path);

// The settings of a configuration text in `format`.
ConfigParse ParseConfigText(ConfigFormat format, std::string_view text);

// The settings of the file at `path`.
Result<ConfigEntries> ReadConfigEntries(const std::string& path);

}  // namespace qavo
