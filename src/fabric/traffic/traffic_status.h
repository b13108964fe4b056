// TrafficStatus is the outcome of a QCU-link traffic run on one partition:
// one traffic record per QCU of the partition's first QCU-link segment, in
// the segment's order. Positions in that list, counted from 0, are what
// FailedQcus returns and Summary prints; they are not hardware ids. A
// position without a record counts as STATE_UNDEFINED with no measurements
// and no link statistics.
//
// The controller judges its runs with these methods and the tools print
// Summary of what the controller sent, so the two read the same
// environment in their own processes: TRAFFIC_ERROR_THRESHOLD (the least
// number of corrected errors on one link that counts, 300 by default) and
// OVERRIDE_LINK_TUNING_DEBUG (when true, every corrected error counts).
// Both are read anew for every link examined.
//
// Thread-safety: a plain value; the methods only read it, and may run on
// any thread while nothing changes the environment.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace yorngrpc {
class TrafficQcuStatus;
}  // namespace yorngrpc

namespace qavo::fabric {

// The corrected-error count from which a link counts when nothing else is
// set.
inline constexpr std::uint32_t kDefaultMinCountPerLinkToQualifyAsError = 300;

struct TrafficStatus {
  // Null for a QCU without a record.
  std::vector<std::shared_ptr<const yorngrpc::TrafficQcuStatus>> qcus;

  // The positions in state FAILED, ascending.
  std::vector<int> FailedQcus() const;
  // Every position in state SUCCESS; true for no position at all.
  bool Success() const;
  // Success, or at least one position FAILED.
  bool Completed() const;
  // The corrected errors of the links that count, over every position.
  std::int64_t CorrectedErrorCount() const;
  // "Completed", "Running" or "Failed" with the details, one line each.
  std::string Summary() const;
};

// The threshold of TRAFFIC_ERROR_THRESHOLD: a decimal integer with an
// optional sign. A value that does not parse, or a negative one, gives the
// default after a two-line warning on standard error.
std::uint32_t TrafficTestErrorThreshold();

}  // namespace qavo::fabric
