/*
 * Moves option values between the variables that the parser fills and the settings store. Bind
 * records each option with its variable's content, ApplyCommandLine declares those defaults and
 * hands over what the command line gave, and ReadAll copies the store's answers back into the same
 * variables. ApplyCommandLine has to come first, since ReadAll overwrites what the parser left in
 * the variables.
 */
#include "cli/frame/setting_bindings.h"

#include <set>
#include <string_view>
#include <type_traits>

namespace qavo::cli {

namespace {

SettingValue ValueOf(const SettingBindings::Target& target) {
  return std::visit(
      [](auto* variable) -> SettingValue {
        if constexpr (std::is_same_v<decltype(variable), int*>) {
          return static_cast<std::int64_t>(*variable);
        } else {
          return *variable;
        }
      },
      target);
}

Result<void> ReadInto(const Settings& settings, const std::string& name, const SettingBindings::Target& target) {
  return std::visit(
      [&](auto* variable) -> Result<void> {
        using T = std::remove_pointer_t<decltype(variable)>;
        Result<T> value = [&]() -> Result<T> {
          if constexpr (std::is_same_v<T, std::string>) return settings.GetText(name);
          if constexpr (std::is_same_v<T, bool>) return settings.GetBool(name);
          if constexpr (std::is_same_v<T, int>) return settings.GetInteger<int>(name);
          if constexpr (std::is_same_v<T, std::vector<std::string>>) return settings.GetTextList(name);
        }();
        // A failed read leaves this variable as it was, while those read before it keep their new
        // values.
        if (!value) return Fail(value.error());
        *variable = std::move(*value);
        return {};
      },
      target);
}

}  // namespace

void SettingBindings::Bind(const Option& option, Target target) {
  // The default is copied here, so binding must come before parsing; afterwards a value from the
  // command line would be taken for the default.
  bindings_.push_back({&option, target, ValueOf(target)});
}

Result<void> SettingBindings::ApplyCommandLine() const {
  std::set<std::string_view> declared_names;
  for (const Binding& binding : bindings_) {
    // Options of several commands may share one setting; a run parses the
    // options of one command only.
    if (declared_names.insert(binding.option->name()).second) {
      if (const Result<void> declared = settings_.Declare(binding.option->name(), binding.default_value); !declared) {
        return Fail(declared.error());
      }
    }
    // An option that was not given is not handed over, or its default would outrank the
    // environment and the configuration file.
    if (!binding.option->changed()) continue;
    if (const Result<void> set = settings_.SetFromCommandLine(binding.option->name(), ValueOf(binding.target)); !set) {
      return Fail(set.error());
    }
  }
  return {};
}

Result<void> SettingBindings::ReadAll() const {
  for (const Binding& binding : bindings_) {
    if (const Result<void> read = ReadInto(settings_, binding.option->name(), binding.target); !read) {
      return Fail(read.error());
    }
  }
  return {};
}

}  // namespace qavo::cli
