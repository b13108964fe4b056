// A small, exact evaluator of one numeric comparison written as text, such
// as "0.300000<=0.3": the default link tuning table states its conditions
// this way. It reads two decimal numbers (optional sign, digits, optional
// fraction and exponent) around one of <, <=, >, >=, == and !=, blanks
// allowed around the operator, and compares the numbers' values. Nothing
// else is accepted: this is not an expression language.
//
// Thread-safety: pure function.
#pragma once

#include <string_view>

#include "base/error/error.h"

namespace qavo::fabric {

// The comparison's truth; "invalid numeric comparison %q" for a text of
// another form.
Result<bool> EvaluateNumericComparison(std::string_view text);

}  // namespace qavo::fabric
