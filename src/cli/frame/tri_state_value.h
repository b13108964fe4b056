// TriStateValue is a switch with a third state: an option that may stand
// alone, given "unspecified" when it does, and otherwise reads a boolean
// text ("1", "t", "true", "0", "f", "false" and their capitalised forms).
// A text that is neither sets false and is refused, so the command does
// not run. Its default is false.
//
// Thread-safety: plain object; a command line is parsed by one thread.
#pragma once

#include <string>

#include "cli/frame/option_set.h"
#include "cli/frame/option_value.h"

namespace qavo::cli {

enum TriState : int { triStateFalse = 0, triStateTrue = 1, triStateUnspecified = 2 };

class TriStateValue final : public OptionValue {
 public:
  explicit TriStateValue(TriState* target) : target_(target) {}
  Result<void> Set(std::string_view text) override;
  std::string Text() const override;
  std::string_view TypeName() const override { return "boolean"; }
  bool IsZero() const override { return *target_ == triStateFalse; }
  TriState Get() const { return *target_; }

 private:
  TriState* target_;
};

// Declares the option over `target` in `options`, standing alone as
// "unspecified".
Option& AddTriState(OptionSet& options, std::string name, TriState* target, std::string help);

}  // namespace qavo::cli
