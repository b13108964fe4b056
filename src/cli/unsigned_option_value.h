// UnsignedValue is the storage of an option that takes an unsigned number
// of a fixed width (a port, a count): decimal digits read the way settings
// read the environment, refused when negative or beyond the type's range.
//
// Thread-safety: plain object; a command line is parsed by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "app/setting_value.h"
#include "cli/option.h"
#include "cli/option_value.h"

namespace qavo::cli {

template <std::unsigned_integral T>
class UnsignedValue final : public OptionValue {
 public:
  explicit UnsignedValue(T* target) : target_(target) {}

  Result<void> Set(std::string_view text) override {
    Result<SettingValue> value = SettingFromText(text, SettingType::kInteger);
    if (!value) return Fail(value.error());
    const std::int64_t number = std::get<std::int64_t>(*value);
    if (!std::in_range<T>(number)) return Fail(Error(fmt::format("value {} is out of range", number)));
    *target_ = static_cast<T>(number);
    return {};
  }
  std::string Text() const override { return std::to_string(*target_); }
  std::string_view TypeName() const override {
    if constexpr (std::numeric_limits<T>::digits == 16) {
      return "uint16";
    } else {
      return "uint32";
    }
  }
  bool IsZero() const override { return *target_ == 0; }

 private:
  T* target_;
};

// An option over the unsigned variable `target`, whose content is the
// default.
template <std::unsigned_integral T>
std::unique_ptr<Option> UnsignedOption(std::string name, char shorthand, T* target, std::string help) {
  return std::make_unique<Option>(std::move(name), shorthand, std::move(help), std::make_unique<UnsignedValue<T>>(target));
}

}  // namespace qavo::cli
