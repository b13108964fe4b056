// Gateway traffic on one machine pair: on each machine QCUs 0 and 1 take
// part as dummies, QCU 2 transmits and QCU 3 receives, the X machine on
// gateway port 1 and the Y machine on port 2. The configure phase sets up
// all four QCUs of both machines; when it succeeds, the run phase has QCU 3
// of each machine measure and report the measurement as JSON. Both agents
// are polled until the phase is over, and each phase is judged with the
// status model of fabric/traffic/gw_traffic_status.h.
//
// Once both agents are found, the traffic of every machine of the partition
// is stopped on every way out, whatever the outcome.
//
// A run is driven by the completions of its agent calls and by the X
// agent's timer between two polls (Agent::AsyncPause): while it waits it
// holds no thread, so that any number of pairs can run at once whatever
// the size of the executor. RunGwTraffic waits for StartRunGwTraffic.
//
// Thread-safety: runs for different pairs may go on at once on one fabric
// core; they share only its agent connections, which they only read. A
// started run copies the pair; the fabric core and the logger must outlive
// it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "base/async/context.h"
#include "base/error/error.h"
#include "fabric/traffic/gw_traffic_partition.h"
#include "fabric/traffic/gw_traffic_status.h"
#include "logging/logger.h"
#include "yorn/yorn.h"

namespace qavo {

struct GwTrafficTimings {
  // The pause before each status poll of both agents.
  std::chrono::nanoseconds poll_period = std::chrono::milliseconds(200);
  // How long each phase may take before the wait gives up; a little longer
  // than the time-out the agents are given for it (30 s and 10 s).
  std::chrono::nanoseconds configure_limit = std::chrono::seconds(31);
  std::chrono::nanoseconds run_limit = std::chrono::seconds(11);
};

// The statuses of both agents as far as the run got, and the error that
// ended it. A failed phase is no error: the pair then shows the failures.
struct GwTrafficPairOutcome {
  fabric::GwTrafficStatusPair status;
  std::optional<Error> error;
};

// The configure phase's pair when it failed, else the run phase's. An
// agent the fabric core does not know ends the run before any call with
// "could not find xAgent %s" (or yAgent) and an empty pair; a phase still
// not over at its limit with "timed out after %dms" and the last pair
// polled; a call context that ends with "context is cancelled".
GwTrafficPairOutcome RunGwTraffic(const Context& ctx, const Logger& log, Yorn& yorn,
                                  const fabric::GwTrafficPartition& partition, const GwTrafficTimings& timings = {});
// The started form: `done` receives the outcome on whichever thread ends
// the run's last step, or at once when an agent is unknown.
void StartRunGwTraffic(const Context& ctx, const Logger& log, Yorn& yorn, const fabric::GwTrafficPartition& partition,
                       const GwTrafficTimings& timings, std::function<void(GwTrafficPairOutcome)> done);

}  // namespace qavo
