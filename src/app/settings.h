// Settings is the layered store of a program's options. Each option has a
// name, a type (that of its default) and a value from the first of these
// layers that has one:
//   1. the command line;
//   2. the environment: the variable named by the program's prefix, "_" and
//      the option name in capitals with every "-" turned into "_"
//      (QAVO_SERVER_LISTEN_USER for listen-user); a variable that is set but
//      empty counts as unset;
//   3. the one configuration file loaded, under the option's name as key;
//   4. the option's default.
// The store remembers which layer gave each value and the configuration file
// it tried last, also when that file failed, so that errors can name it.
//
// Options are declared before the command line and the configuration file
// are applied; keys of the file that name no option are ignored. Loading a
// file checks every value it gives against its option's type first and
// applies the file only when all of them fit, replacing the settings of any
// file loaded before; a file that fails leaves the settings as they were.
// Environment variables are read when a value is asked for.
//
// Thread-safety: the const methods may be called from any number of threads
// at once; Declare, SetFromCommandLine and LoadConfigFile need exclusive
// access.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/setting_value.h"
#include "base/error/error.h"
#include "base/text/quote.h"

namespace qavo {

enum class SettingLayer { kDefault, kConfigFile, kEnvironment, kCommandLine };

class Settings {
 public:
  // `env_prefix` such as "QAVO_SERVER"; with an empty prefix the variable is
  // the option's name in capitals alone.
  explicit Settings(std::string env_prefix) : env_prefix_(std::move(env_prefix)) {}

  // Declares the option `name` of the type of `default_value`. Fails for a
  // name declared before.
  Result<void> Declare(std::string name, SettingValue default_value);

  // The value that the command line gives the option; it must be of the
  // option's type.
  Result<void> SetFromCommandLine(std::string_view name, SettingValue value);

  // Makes `path` the configuration file, reads it and applies it (see above).
  Result<void> LoadConfigFile(std::string path);

  // The configuration file tried last, loaded or not; empty before any.
  const std::string& config_file() const { return config_file_; }

  // The option's value. Fails for an undeclared option, one of another
  // type, and an environment variable whose text does not read as the type.
  Result<std::string> GetText(std::string_view name) const;
  Result<bool> GetBool(std::string_view name) const;
  Result<std::vector<std::string>> GetTextList(std::string_view name) const;
  // Also fails when the value is out of the range of T.
  template <std::integral T>
  Result<T> GetInteger(std::string_view name) const;

  // The layer that gives the option's value now.
  Result<SettingLayer> LayerOf(std::string_view name) const;

  // The environment variable of the option `name`.
  std::string EnvName(std::string_view name) const;

 private:
  struct Option {
    SettingValue default_value;
    std::optional<SettingValue> command_line;
    std::optional<SettingValue> config_file;
  };
  struct Resolved {
    SettingValue value;
    SettingLayer layer;
  };

  Result<const Option*> Find(std::string_view name) const;
  // The value of option `name` and its layer; `type` is what the caller
  // expects, nullopt for any.
  Result<Resolved> Resolve(std::string_view name, std::optional<SettingType> type) const;
  template <typename T>
  Result<T> Get(std::string_view name, SettingType type) const;

  std::string env_prefix_;
  std::map<std::string, Option, std::less<>> options_;
  std::string config_file_;
};

template <typename T>
Result<T> Settings::Get(std::string_view name, SettingType type) const {
  Result<Resolved> resolved = Resolve(name, type);
  if (!resolved) return Fail(resolved.error());
  return std::get<T>(std::move(resolved->value));
}

template <std::integral T>
Result<T> Settings::GetInteger(std::string_view name) const {
  const Result<std::int64_t> value = Get<std::int64_t>(name, SettingType::kInteger);
  if (!value) return Fail(value.error());
  if (!std::in_range<T>(*value)) {
    return Fail(Error(fmt::format("value {} of setting {} is out of range", *value, Quote(name))));
  }
  return static_cast<T>(*value);
}

}  // namespace qavo
