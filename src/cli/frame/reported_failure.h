// A command that writes its own failure line (to the error stream, in the
// form its command prescribes) ends the run with ReportedFailure: the tool
// then exits with status 1 and adds no failure line of its own.
//
// Thread-safety: pure functions.
#pragma once

#include <ostream>

#include "base/error/error.h"

namespace qavo::cli {

// The failure of a command that has already told the user why.
Error ReportedFailure();

// Writes the text of `cause` and a line end to `err` and gives the
// failure, as the commands that show controller errors bare do.
Error ReportFailure(std::ostream& err, const Error& cause);

// Whether `err` is such a failure.
bool IsReportedFailure(const Error& err);

}  // namespace qavo::cli
