// The text of a sample value or bucket bound in the exposition, as the
// Prometheus clients write it: the shortest text that reads back as the same
// number, in exponent form ("1e+06", "1.5e-05") when the decimal exponent is
// below -4 or at least 6, and NaN, +Inf and -Inf for the special values.
//
// Thread-safety: a pure function.
#pragma once

#include <string>

namespace qavo::metrics {

std::string FloatText(double value);

}  // namespace qavo::metrics
