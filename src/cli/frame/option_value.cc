/*
 * Turns option texts into typed values in the caller's variables. Except for plain texts, the
 * conversion goes through the settings' own reader, and a target is written only after the text
 * has been read successfully.
 */
#include "cli/frame/option_value.h"

#include <utility>

#include <fmt/format.h>

#include "app/setting_value.h"

namespace qavo::cli {

namespace {

// The value of `text` read as `type`, the way settings read the
// environment.
template <typename T>
Result<T> Read(std::string_view text, SettingType type) {
  // T must be the alternative that `type` produces, otherwise std::get throws.
  Result<SettingValue> value = SettingFromText(text, type);
  if (!value) return Fail(value.error());
  return std::get<T>(std::move(*value));
}

}  // namespace

Result<void> TextValue::Set(std::string_view text) {
  target_->assign(text);
  return {};
}

Result<void> BoolValue::Set(std::string_view text) {
  const Result<bool> value = Read<bool>(text, SettingType::kBool);
  if (!value) return Fail(value.error());
  *target_ = *value;
  return {};
}

Result<void> IntValue::Set(std::string_view text) {
  const Result<std::int64_t> value = Read<std::int64_t>(text, SettingType::kInteger);
  if (!value) return Fail(value.error());
  // The reader gives 64 bits: 3000000000 is read without error but does not fit a 32-bit int, and
  // is refused instead of being cut.
  if (!std::in_range<int>(*value)) return Fail(Error(fmt::format("integer {} is out of range", *value)));
  *target_ = static_cast<int>(*value);
  return {};
}

Result<void> TextListValue::Set(std::string_view text) {
  Result<std::vector<std::string>> items = Read<std::vector<std::string>>(text, SettingType::kTextList);
  if (!items) return Fail(items.error());
  // The exchange gives false just once, so only the first accepted text clears the default.
  if (!std::exchange(replaced_default_, true)) target_->clear();
  target_->insert(target_->end(), std::make_move_iterator(items->begin()), std::make_move_iterator(items->end()));
  return {};
}

std::string TextListValue::Text() const { return fmt::format("[{}]", fmt::join(*target_, ",")); }

}  // namespace qavo::cli
