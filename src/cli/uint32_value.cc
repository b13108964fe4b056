#include "cli/uint32_value.h"

#include <memory>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/setting_value.h"

namespace qavo::cli {

Result<void> Uint32Value::Set(std::string_view text) {
  // Read as the settings read numbers, so that the texts have the syntax
  // and errors of every other number option.
  const Result<SettingValue> value = SettingFromText(text, SettingType::kInteger);
  if (!value) return Fail(value.error());
  const std::int64_t number = std::get<std::int64_t>(*value);
  if (!std::in_range<std::uint32_t>(number)) return Fail(Error(fmt::format("integer {} is out of range", number)));
  *target_ = static_cast<std::uint32_t>(number);
  return {};
}

Option& AddUint32(OptionSet& options, std::string name, char shorthand, std::uint32_t* target, std::string help) {
  return options.Add(
      std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<Uint32Value>(target)));
}

}  // namespace qavo::cli
