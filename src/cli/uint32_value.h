// Uint32Value is the option value of an unsigned 32-bit count of a
// command: decimal digits within 0 to 4294967295.
//
// Thread-safety: plain object; a command line is parsed by one thread.
#pragma once

#include <cstdint>
#include <string>

#include "cli/option_set.h"
#include "cli/option_value.h"

namespace qavo::cli {

class Uint32Value final : public OptionValue {
 public:
  explicit Uint32Value(std::uint32_t* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override { return std::to_string(*target_); }
  std::string_view TypeName() const override { return "uint32"; }
  bool IsZero() const override { return *target_ == 0; }

 private:
  std::uint32_t* target_;
};

// Declares an option over `target` in `options`.
Option& AddUint32(OptionSet& options, std::string name, char shorthand, std::uint32_t* target, std::string help);

}  // namespace qavo::cli
