// The links of the fleet, judged from both of their ends:
//
// - A QCU-Link is trained when both ends are enabled and in training (or
//   finalised) and the two ends are wired to each other: inside a machine by
//   its fixed wiring, between cages by a plugged cable. It then reports 8
//   lanes at generation 4 (generation 3 when degraded).
// - A gateway link is up when both ends are enabled, neither is held in soft
//   reset, and their cages are cabled to each other.
// - A sync port receives what the port cabled to it drives; a gateway drives
//   the outputs forced by OverrideSync while its sync mode is OVERRIDE.
//
// A link takes the worse fault of its two ends (machine_state.h). An end set
// to fail after N polls takes its link down once that end has been reported
// N times (each QCU status or gateway status of its machine is one report).
//
// Thread-safety: the caller holds the fleet model's lock (the Access).
#pragma once

#include <cstddef>
#include <optional>

#include "yorn-sim/fleet_model.h"
#include "yorn-sim/hardware_tables.h"
#include "yorn.pb.h"

namespace qavo::yornsim {

struct QcuLinkEnd {
  size_t machine = 0;
  QcuLinkRef link;
};

struct GatewayLinkEnd {
  size_t machine = 0;
  int link = 0;
};

// The far end of a QCU-Link, or nothing when the link leaves through an
// empty cage or reaches a QCU that does not exist.
std::optional<QcuLinkEnd> QcuLinkPeer(FleetModel::Access& fleet, const QcuLinkEnd& end);
bool QcuLinkTrained(FleetModel::Access& fleet, const QcuLinkEnd& end);
// What `end` reports in the QCU status.
yorngrpc::QCUStatus::QCULinkStatus ReportQcuLink(FleetModel::Access& fleet, const QcuLinkEnd& end);

std::optional<GatewayLinkEnd> GatewayLinkPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end);
// What `end` reports in the gateway status.
yorngrpc::GatewayLinkStatus ReportGatewayLink(FleetModel::Access& fleet, const GatewayLinkEnd& end);

// What sync port `port` (1 to 8) of a machine drives and receives.
SyncBits SyncOutput(const MachineState& machine, int port);
SyncBits SyncInput(FleetModel::Access& fleet, size_t machine, int port);

}  // namespace qavo::yornsim
