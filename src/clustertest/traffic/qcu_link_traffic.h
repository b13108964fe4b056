// QCU-link traffic on one partition: the agents run a traffic program on
// the QCUs of the partition's first QCU-link segment, exercising the links
// between them and counting the errors the links corrected. The other
// segments take no part.
//
// Begin stops what runs, then configures and starts every QCU, last QCU
// first; the status collects each QCU's traffic record in segment order
// (TrafficStatus judges it); a run begins, polls until the traffic has
// completed or the polls are used up, and stops the traffic on every way
// out. A partition without segments has no QCU to run traffic on: begin only
// stops, the status is empty.
//
// Each operation has a started form, which returns at once and hands its
// outcome to a completion on whichever thread ends its last step: the
// agents' calls and the pause before each poll (Agent::AsyncPause) hold no
// thread, so a run waits without an executor slot. The synchronous forms
// wait for their started forms.
//
// Thread-safety: the operations keep no state; any number may run at once
// on disjoint partitions of one fabric core, which they only read. A
// started operation copies the partition; the fabric core and the logger
// must outlive it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/partition/partition.h"
#include "fabric/traffic/traffic_status.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

// How many times a run asks for the status before it gives up.
inline constexpr int kTrafficRunPolls = 20;

struct TrafficRunTimings {
  // Before each status poll of a run.
  std::chrono::nanoseconds poll_period = std::chrono::seconds(1);
};

// What a run ends with: the last status it read (empty when it read none)
// and, when the run failed, why. A run can fail with a status: corrected
// link errors that count, or a time-out.
struct TrafficRunOutcome {
  fabric::TrafficStatus status;
  std::optional<Error> err;

  // A run that failed before it read a status.
  static TrafficRunOutcome Failure(Error err) { return {{}, std::move(err)}; }
};

// Stops any traffic on the first segment's QCUs (ignoring a failure), then
// configures each with the segment's size and its position, and starts
// each. The first failure ends it; what was configured or started stays so.
Result<void> BeginTraffic(const Context& ctx, Yorn& yorn, const fabric::Partition& partition);
void StartBeginTraffic(const Context& ctx, Yorn& yorn, const fabric::Partition& partition, Completion<void> done);

// Asks every agent of the partition for its traffic records and returns
// those of the first segment's QCUs in segment order; a QCU without a
// record fails with "traffic test not running: <agent>:<hw id>". Agent
// errors come back unchanged.
Result<fabric::TrafficStatus> GetTrafficStatus(const Context& ctx, Yorn& yorn, const fabric::Partition& partition);
// The agents are asked one after the other.
void StartGetTrafficStatus(const Context& ctx, Yorn& yorn, const fabric::Partition& partition,
                           Completion<fabric::TrafficStatus> done);

// Begins traffic and polls its status until it has completed: the status,
// with the error "corrected link errors: %d" when links corrected errors
// that count. Fails with "begin: %s" or "unable to get traffic status: %s",
// or, after the last poll, with "timeout (20 seconds)" and the last status.
// Logs each poll that finds the traffic still running to `log`.
TrafficRunOutcome RunTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                             const TrafficRunTimings& timings);
// The pause before each poll is timed by the partition's first agent; a
// cancelled context ends it at once.
void StartRunTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::Partition& partition,
                     const TrafficRunTimings& timings, std::function<void(TrafficRunOutcome)> done);

}  // namespace qavo
