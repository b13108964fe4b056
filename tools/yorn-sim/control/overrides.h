// Changes made to a running fleet from outside, to put a client in front of
// the situations it must handle: a machine describing itself otherwise
// (another version, platform, attributes, clock, network interfaces, reset
// stages or discovery mode); a QCU forced into some state or described
// otherwise; a link that never
// trains, trains degraded or on fewer lanes, fails its first attempts or
// fails after a while; a traffic run that fails, never ends, reports
// corrected link errors or another output; a sync port that misreads a bit; a cable unplugged or
// reporting another record at one end; cable data that does not parse, or a
// port status without any port.
//
// Thread-safety: every function takes the fleet model's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"
#include "yorn-sim/model/fleet_model.h"
#include "yorn-sim/model/traffic_state.h"

namespace qavo::yornsim {

// What a machine reports about itself now (its QCUs' attributes included).
Result<MachineSpec> MachineSpecOf(FleetModel& model, std::string_view machine);
// Makes a machine report `described` from now on: everything but its id,
// port and QCUs, which it keeps.
Result<void> OverrideMachine(FleetModel& model, std::string_view machine, MachineSpec described);

struct QcuOverride {
  std::optional<int> attach_state;
  std::optional<int> config_state;
  // The QCUoF service state; an empty inner value removes the service.
  std::optional<std::optional<int>> service_state;
  // Merged into the QCU's attributes.
  std::map<std::string, std::string> attributes;
  // What the QCU reports about itself: everything of it but its hardware id
  // and attributes.
  std::optional<QcuSpec> description;
};

Result<void> OverrideQcu(FleetModel& model, std::string_view machine, uint32_t hw_id, const QcuOverride& change);

// Names every QCU, link or sync port of a machine where one is expected.
inline constexpr std::string_view kEvery = "*";

// Sets how one end of a QCU-Link (link "0B" to "3C" of QCU `hw_id`) or of a
// gateway link ("L0", "L1") behaves; an absent hardware id and kEvery as the
// link set every end of the machine.
Result<void> SetQcuLinkFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                             std::string_view link, const LinkFault& fault);
Result<void> SetGatewayLinkFault(FleetModel& model, std::string_view machine, std::string_view link,
                                 const LinkFault& fault);
// Sets how sync port `port` ("W0" to "S1", or kEvery) reads its input.
Result<void> SetSyncPortFault(FleetModel& model, std::string_view machine, std::string_view port,
                              const SyncPortFault& fault);

// Sets how the traffic runs of QCU `hw_id` (of every QCU of the machine when
// absent) end: QCU-link traffic, and the gateway traffic commands of one
// phase. A run under way ends as the fault says.
Result<void> SetTrafficFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                             const TrafficFault& fault);
Result<void> SetGwTrafficFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                               GwTrafficPhase phase, const GwTrafficFault& fault);

// Cables are numbered in the order of the fleet's cable list.
Result<CableState> CableStateOf(FleetModel& model, size_t cable);
std::vector<CableState> CableStates(FleetModel& model);
Result<void> PlugCable(FleetModel& model, size_t cable, bool plugged);

enum class CableEnds { kA, kB, kBoth };
Result<void> SetCableRecord(FleetModel& model, size_t cable, CableEnds ends, const CableRecord& record);

// `malformed_data` is the JSON document's replacement in kMalformed mode.
Result<void> SetPortStatus(FleetModel& model, std::string_view machine, PortStatusMode mode,
                           std::string malformed_data = {});

}  // namespace qavo::yornsim
