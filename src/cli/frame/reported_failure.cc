/*
 * Marks a failure as already printed with one error kind, which ReportedFailure hands out and
 * IsReportedFailure looks for, whatever the original cause was.
 */
#include "cli/frame/reported_failure.h"

namespace qavo::cli {

namespace {

constexpr ErrorKind kReportedFailure("the command has reported its failure");

}  // namespace

Error ReportedFailure() { return Error::Of(kReportedFailure); }

Error ReportFailure(std::ostream& err, const Error& cause) {
  err << cause.message() << "\n";
  return ReportedFailure();
}

bool IsReportedFailure(const Error& err) { return Is(err, kReportedFailure); }

}  // namespace qavo::cli
