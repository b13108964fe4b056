/*
 * Keeps each option's default, command line value and file value side by side in one map entry,
 * and chooses among them only when a value is asked for. The typed getters and LayerOf all go
 * through Resolve, so they agree on which layer wins. Environment texts are not stored: Resolve
 * parses them on each read, which is why a bad variable shows up as an error of a getter and not
 * of a setter.
 */
#include "app/settings.h"

#include <cstdlib>

#include "app/config_file.h"

namespace qavo {

Result<void> Settings::Declare(std::string name, SettingValue default_value) {
  // try_emplace does not overwrite, so a second declaration leaves the first option and its layers
  // untouched.
  const auto [it, inserted] = options_.try_emplace(std::move(name), Option{std::move(default_value), {}, {}});
  if (!inserted) return Fail(Error(fmt::format("setting {} is declared twice", Quote(it->first))));
  return {};
}

Result<void> Settings::SetFromCommandLine(std::string_view name, SettingValue value) {
  const auto it = options_.find(name);
  if (it == options_.end()) return Fail(Error(fmt::format("setting {} is not declared", Quote(name))));
  const SettingType type = TypeOf(it->second.default_value);
  // Nothing is converted here: the caller must already have parsed the argument into the option's
  // type.
  if (TypeOf(value) != type) {
    return Fail(Error(fmt::format("setting {} takes {}, not {}", Quote(name), SettingTypeName(type),
                                  SettingTypeName(TypeOf(value)))));
  }
  it->second.command_line = std::move(value);
  return {};
}

Result<void> Settings::LoadConfigFile(std::string path) {
  // Set before reading, so that config_file() names this file even when a step below fails.
  config_file_ = std::move(path);
  const Result<ConfigEntries> entries = ReadConfigEntries(config_file_);
  if (!entries) return Fail(entries.error());
  // Values are gathered here first, because an error at a later option must not leave earlier ones
  // changed. The keys are views of the names in `options_`, which stay valid as no option is added
  // or removed meanwhile.
  std::map<std::string_view, SettingValue> values;
  for (const auto& [name, option] : options_) {
    const auto entry = entries->find(name);
    if (entry == entries->end()) continue;
    Result<SettingValue> value = SettingFromConfig(entry->second, TypeOf(option.default_value));
    if (!value) {
      return Fail(Error::Wrap(fmt::format("{}: key {}: {}", config_file_, Quote(name), value.error().message()),
                              value.error()));
    }
    values.emplace(name, std::move(*value));
  }
  for (auto& [name, option] : options_) {
    const auto value = values.find(name);
    // An option that the new file does not mention is reset, which drops what an earlier file gave
    // it.
    option.config_file = value == values.end() ? std::nullopt : std::optional(std::move(value->second));
  }
  return {};
}

Result<std::string> Settings::GetText(std::string_view name) const {
  return Get<std::string>(name, SettingType::kText);
}

Result<bool> Settings::GetBool(std::string_view name) const { return Get<bool>(name, SettingType::kBool); }

Result<std::vector<std::string>> Settings::GetTextList(std::string_view name) const {
  return Get<std::vector<std::string>>(name, SettingType::kTextList);
}

Result<SettingLayer> Settings::LayerOf(std::string_view name) const {
  const Result<Resolved> resolved = Resolve(name, std::nullopt);
  if (!resolved) return Fail(resolved.error());
  return resolved->layer;
}

std::string Settings::EnvName(std::string_view name) const {
  std::string env = env_prefix_.empty() ? "" : env_prefix_ + "_";
  for (const char c : name) {
    // Only ASCII lower-case letters are raised, whatever the locale; digits and other characters
    // pass through unchanged.
    env += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  return env;
}

Result<const Settings::Option*> Settings::Find(std::string_view name) const {
  const auto it = options_.find(name);
  if (it == options_.end()) return Fail(Error(fmt::format("setting {} is not declared", Quote(name))));
  // The pointer stays good when further options are declared, since std::map does not move its
  // nodes.
  return &it->second;
}

Result<Settings::Resolved> Settings::Resolve(std::string_view name, std::optional<SettingType> type) const {
  const Result<const Option*> found = Find(name);
  if (!found) return Fail(found.error());
  const Option& option = **found;
  const SettingType option_type = TypeOf(option.default_value);
  // Checked before any layer is looked at, so asking for the wrong type fails wherever the value
  // comes from. LayerOf passes nullopt to skip this.
  if (type && *type != option_type) {
    return Fail(Error(
        fmt::format("setting {} is {}, not {}", Quote(name), SettingTypeName(option_type), SettingTypeName(*type))));
  }
  // Returning here means that the environment is not even read, so a malformed variable cannot
  // fail an option given on the command line.
  if (option.command_line) return Resolved{*option.command_line, SettingLayer::kCommandLine};
  const std::string env_name = EnvName(name);
  if (const char* env = std::getenv(env_name.c_str()); env != nullptr && *env != '\0') {
    Result<SettingValue> value = SettingFromText(env, option_type);
    if (!value) {
      return Fail(
          Error::Wrap(fmt::format("environment variable {}: {}", env_name, value.error().message()), value.error()));
    }
    return Resolved{std::move(*value), SettingLayer::kEnvironment};
  }
  if (option.config_file) return Resolved{*option.config_file, SettingLayer::kConfigFile};
  return Resolved{option.default_value, SettingLayer::kDefault};
}

}  // namespace qavo
