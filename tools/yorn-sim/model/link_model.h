// The links of the fleet, judged from both of their ends:
//
// - A QCU-Link is trained when both ends are enabled and in training (or
//   finalised) and the two ends are wired to each other: inside a machine by
//   its fixed wiring, between cages by a plugged cable. It then reports 8
//   lanes at generation 4 (generation 3 when degraded, fewer lanes when an
//   end is set so).
// - A gateway link is up when both ends are enabled, neither is held in soft
//   reset, and the two ends agree: each end's remote MAC address is the
//   other end's local one, and both are on the same VLAN. The ends are the
//   two cages of a gateway cable, or, for a cage plugged into the gateway
//   switch, the cage on the switch whose local address the end names as its
//   remote one.
// - A sync port receives what the port cabled to it drives, as its own fault
//   (a stuck or inverted bit) lets it read it; a gateway drives the outputs
//   forced by OverrideSync while its sync mode is OVERRIDE.
//
// A link takes the worse fault of its two ends (machine_state.h). An end set
// to fail after N polls takes its link down once that end has been reported
// N times (each QCU status or gateway status of its machine is one report).
// Only the Report functions count reports; the other queries change
// nothing, so that a model can ask whether a link works without using up a
// fault.
//
// Thread-safety: the caller holds the fleet model's lock (the Access).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "yorn-sim/model/fleet_model.h"
#include "yorn-sim/model/hardware_tables.h"
#include "yorn.pb.h"

namespace qavo::yornsim {

struct QcuLinkEnd {
  size_t machine = 0;
  QcuLinkRef link;
};

struct GatewayLinkEnd {
  size_t machine = 0;
  int link = 0;

  friend bool operator==(const GatewayLinkEnd&, const GatewayLinkEnd&) = default;
};

// A trained QCU-Link as both of its ends report it.
struct TrainedLink {
  yorngrpc::QCUStatus::QCULinkSpeed speed = yorngrpc::QCUStatus::LINK_SPEED_GEN4;
  uint32_t lanes = 0;
};

// The far end of a QCU-Link, or nothing when the link leaves through an
// empty cage or reaches a QCU that does not exist.
std::optional<QcuLinkEnd> QcuLinkPeer(FleetModel::Access& fleet, const QcuLinkEnd& end);
// The link of `end` if it is trained now, else nothing.
std::optional<TrainedLink> QcuLinkTrained(FleetModel::Access& fleet, const QcuLinkEnd& end);
// What `end` reports in the QCU status; counts one report of `end`.
yorngrpc::QCUStatus::QCULinkStatus ReportQcuLink(FleetModel::Access& fleet, const QcuLinkEnd& end);

// The end that `end` reaches through its cable or the gateway switch, or
// nothing.
std::optional<GatewayLinkEnd> GatewayLinkPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end);
// Whether the link of `end` is up with a failure count below 2, the way the
// controller counts a link end as up.
bool GatewayLinkUp(FleetModel::Access& fleet, const GatewayLinkEnd& end);
// What `end` reports in the gateway status; counts one report of `end`.
yorngrpc::GatewayLinkStatus ReportGatewayLink(FleetModel::Access& fleet, const GatewayLinkEnd& end);

// What sync port `port` (1 to 8) of a machine drives and receives.
SyncBits SyncOutput(const MachineState& machine, int port);
SyncBits SyncInput(FleetModel::Access& fleet, size_t machine, int port);

}  // namespace qavo::yornsim
