// Option values of unsigned decimal numbers: one number of a fixed width (a
// port, a count, an attribute value), and a comma-separated list of QCU
// hardware ids. A number is decimal digits alone (no sign, no base prefix,
// no blanks) within its type's range; a number beyond it is refused rather
// than cut, so that a typing slip never names another QCU or port.
//
// Thread-safety: plain objects; a command line is parsed by one thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error/error.h"
#include "cli/frame/option.h"
#include "cli/frame/option_value.h"

namespace qavo::cli {

// Whether `text` is one or more decimal digits and nothing else.
bool IsDecimalDigits(std::string_view text);

// `text` as an unsigned decimal number of at most `max`: "invalid unsigned
// integer %q" or "unsigned integer %q is out of range" when it is not.
Result<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max);

// Shown in help as "uint16", "uint32", or "uint" for the widest type.
template <std::unsigned_integral T>
class UnsignedValue final : public OptionValue {
 public:
  explicit UnsignedValue(T* target) : target_(target) {}

  Result<void> Set(std::string_view text) override {
    const Result<std::uint64_t> number = ParseUnsigned(text, std::numeric_limits<T>::max());
    if (!number) return Fail(number.error());
    *target_ = static_cast<T>(*number);
    return {};
  }
  std::string Text() const override { return std::to_string(*target_); }
  std::string_view TypeName() const override {
    if constexpr (std::numeric_limits<T>::digits == 16) {
      return "uint16";
    } else if constexpr (std::numeric_limits<T>::digits == 32) {
      return "uint32";
    } else {
      return "uint";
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
  return std::make_unique<Option>(std::move(name), shorthand, std::move(help),
                                  std::make_unique<UnsignedValue<T>>(target));
}

// The first occurrence on a command line replaces the default, later ones
// add to it.
class QcuHwIdListValue final : public OptionValue {
 public:
  explicit QcuHwIdListValue(std::vector<std::uint32_t>* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override;
  std::string_view TypeName() const override { return "uints"; }
  bool IsZero() const override { return target_->empty(); }

 private:
  std::vector<std::uint32_t>* target_;
  bool replaced_default_ = false;
};

}  // namespace qavo::cli
