// The question that discover cluster asks before it creates the chosen
// cluster. Answers are read a line at a time and compared in lower case:
// "y" or "yes", "n" or "no"; any other line asks again. Input that ends,
// or fails, before a valid answer ends the question with an error instead
// of asking without end.
//
// Thread-safety: uses the streams it is given.
#pragma once

#include <istream>
#include <ostream>

#include "base/error/error.h"

namespace qavo::cli {

// True for yes, false for no; "no answer: end of input" when `in` has no
// more lines.
Result<bool> PromptCreateCluster(std::istream& in, std::ostream& out);

}  // namespace qavo::cli
