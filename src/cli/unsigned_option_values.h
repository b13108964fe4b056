// Option values of unsigned decimal numbers: one number, and a
// comma-separated list of QCU hardware ids. A number is decimal digits
// alone (no sign, no base prefix, no blanks) within its type's range; a
// hardware id outside 32 bits is refused rather than cut, so that a typing
// slip never names another QCU.
//
// Thread-safety: plain objects; a command line is parsed by one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cli/option_value.h"

namespace qavo::cli {

// Whether `text` is one or more decimal digits and nothing else.
bool IsDecimalDigits(std::string_view text);

// `text` as an unsigned decimal number of at most `max`: "invalid unsigned
// integer %q" or "unsigned integer %q is out of range" when it is not.
Result<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max);

class UintValue final : public OptionValue {
 public:
  explicit UintValue(std::uint64_t* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override { return std::to_string(*target_); }
  std::string_view TypeName() const override { return "uint"; }
  bool IsZero() const override { return *target_ == 0; }

 private:
  std::uint64_t* target_;
};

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
