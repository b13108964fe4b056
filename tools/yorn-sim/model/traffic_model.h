// The rules of the traffic runs of a machine's QCUs, judged each time a
// status reports them, so that a fault set while a run is under way decides
// how it ends:
//
// - QCU-link traffic: a QCU that was told to run reports RUNNING until the
//   machine's traffic delay has passed, then SUCCESS with a few measurements
//   when it was configured for traffic, its own configuration is in place
//   (configured, training or ready; attached or not) and every link it
//   enables has trained, and FAILED otherwise. Every enabled link reports its
//   corrected error count, 0 unless a fault sets it.
// - Gateway traffic: a QCU with a command reports RUNNING until the delay has
//   passed, then SUCCESS when the gateway link of the command's port (1: the
//   link in the first gateway cage, 2: the second) is up, and FAILED with an
//   error text otherwise. A run command ends with the measurement document
//   as its output. A QCU without a command reports READY.
//
// The traffic faults (traffic_state.h) replace the judged outcome.
//
// Thread-safety: the caller holds the fleet model's lock (the Access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "yorn-sim/model/fleet_model.h"
#include "yorn-sim/model/traffic_state.h"
#include "yorn.pb.h"

namespace qavo::yornsim {

// The output of a successful gateway traffic run: one iteration, every
// number as quoted decimal text.
inline constexpr std::string_view kGwTrafficRunOutput =
    R"({"iterations": {"1": {"seconds": "10.000", "gbits": "1000.000", "gbps": "100.000"}}})";

// The QCU-link traffic status of the QCU at `qcu` (an index into the
// machine's QCUs).
yorngrpc::TrafficQcuStatus TrafficStatusOf(FleetModel::Access& fleet, size_t machine, size_t qcu,
                                           TrafficClock::time_point now);

// The gateway traffic status of the QCU at `qcu`.
yorngrpc::GwTrafficStatusReply::Status GwTrafficStatusOf(FleetModel::Access& fleet, size_t machine, size_t qcu,
                                                         TrafficClock::time_point now);

}  // namespace qavo::yornsim
