/*
 * Works out the state of a link from both of its ends each time it is asked, instead of storing a
 * result. The peer functions find the far end through the fixed wiring or the cabling, and the
 * report functions then combine the settings and faults of the two ends. Reports are not plain
 * reads: they advance poll counters and failure counts in the fleet model, so an extra report can
 * change later ones. Sync ports follow their cable in the same way but keep no counters.
 */
#include "yorn-sim/link_model.h"

#include <algorithm>
#include <utility>

namespace qavo::yornsim {
namespace {

// Null when the machine has no such QCU. Otherwise the pointer leads into the fleet model, so
// changes made through it last.
QcuLinkState* QcuLinkStateOf(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  QcuState* qcu = fleet.machine(end.machine).FindQcu(end.link.hw_id);
  return qcu == nullptr ? nullptr : &qcu->links[end.link.link];
}

// Ready counts as well as training, because a finalised link must stay trained.
bool Training(const QcuLinkState& state) {
  return state.enabled && (state.phase == LinkPhase::kTraining || state.phase == LinkPhase::kReady);
}

bool Has(const LinkFault& fault, LinkBehaviour behaviour) { return fault.behaviour == behaviour; }

// Whether a link set to fail after some polls has had them all.
bool PollsUsedUp(const LinkFault& fault, uint32_t polls) {
  return Has(fault, LinkBehaviour::kFailsAfterPolls) && polls >= fault.polls;
}

// Counts one report of end x of a working link if x is set to fail after
// some polls; returns whether the link still works.
bool CountPoll(LinkFault& x_fault, uint32_t& x_polls, const LinkFault& y_fault, uint32_t y_polls) {
  // The check comes before the count, so an end set to 2 polls works for two reports (0 to 1, 1 to
  // 2) and fails on the third, when 2 >= 2. The far end's count is checked but not advanced, as
  // only its own reports do that.
  if (PollsUsedUp(x_fault, x_polls) || PollsUsedUp(y_fault, y_polls)) return false;
  if (Has(x_fault, LinkBehaviour::kFailsAfterPolls)) ++x_polls;
  return true;
}

yorngrpc::QCUStatus::QCULinkState ReportedState(const QcuLinkState& state) {
  // A link that is not enabled reports disabled whatever phase it was left in.
  if (!state.enabled) return yorngrpc::QCUStatus::LINK_STATE_DISABLED;
  switch (state.phase) {
    case LinkPhase::kDisabled:
      return yorngrpc::QCUStatus::LINK_STATE_DISABLED;
    case LinkPhase::kConfigured:
      return yorngrpc::QCUStatus::LINK_STATE_CONFIGURED;
    case LinkPhase::kTraining:
      return yorngrpc::QCUStatus::LINK_STATE_TRAINING;
    case LinkPhase::kReady:
      return yorngrpc::QCUStatus::LINK_STATE_READY;
  }
  // Reached only by a value outside the four phases above.
  return yorngrpc::QCUStatus::LINK_STATE_GRPC_UNDEFINED;
}

// Both ends of a QCU-Link that could train, or nothing.
std::optional<std::pair<QcuLinkState*, QcuLinkState*>> TrainingEnds(FleetModel::Access& fleet,
                                                                    const QcuLinkEnd& end) {
  QcuLinkState* x = QcuLinkStateOf(fleet, end);
  if (x == nullptr || !Training(*x)) return std::nullopt;
  std::optional<QcuLinkEnd> peer = QcuLinkPeer(fleet, end);
  if (!peer) return std::nullopt;
  QcuLinkState* y = QcuLinkStateOf(fleet, *peer);
  if (y == nullptr || !Training(*y)) return std::nullopt;
  // One end that never trains is enough to keep the whole link down. Polls are not looked at here,
  // so callers must check them separately.
  if (Has(x->fault, LinkBehaviour::kNeverTrains) || Has(y->fault, LinkBehaviour::kNeverTrains)) return std::nullopt;
  return std::pair{x, y};
}

GatewayLinkState& GatewayLinkStateOf(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  return fleet.machine(end.machine).gateway.links[end.link];
}

bool Enabled(const GatewayLinkState& state) {
  return state.config.mode() == yorngrpc::GatewayLinkConfig::GWLCM_ENABLED && !state.soft_reset;
}

}  // namespace

std::optional<QcuLinkEnd> QcuLinkPeer(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  int platform = fleet.machine(end.machine).spec.platform;
  std::optional<QcuLinkEnd> peer;
  // Fixed wiring is tried first, and a cable matters only for links that lead to a cage. A link
  // with neither leaves peer empty and ends at the check below.
  if (std::optional<QcuLinkRef> inside = InternalLinkPeer(platform, end.link)) {
    peer = QcuLinkEnd{end.machine, *inside};
  } else if (std::optional<int> cage = QcuLinkCage(platform, end.link)) {
    std::optional<PortPeer> cabled = fleet.cabling().CagePeer(end.machine, *cage);
    if (!cabled) return std::nullopt;
    // The far machine may be of another platform, so its own tables decide which link sits behind
    // the cage, if any.
    std::optional<QcuLinkRef> far = QcuLinkAtCage(fleet.machine(cabled->machine).spec.platform, cabled->port);
    if (!far) return std::nullopt;
    peer = QcuLinkEnd{cabled->machine, *far};
  }
  // Wiring tables describe the platform, not what is fitted, so the far QCU itself must be looked
  // up.
  if (!peer || fleet.machine(peer->machine).FindQcu(peer->link.hw_id) == nullptr) return std::nullopt;
  return peer;
}

// Checks the poll counts of both ends without advancing them, so asking this never brings a link
// nearer to its failure.
bool QcuLinkTrained(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  auto ends = TrainingEnds(fleet, end);
  return ends && !PollsUsedUp(ends->first->fault, ends->first->trained_polls) &&
         !PollsUsedUp(ends->second->fault, ends->second->trained_polls);
}

yorngrpc::QCUStatus::QCULinkStatus ReportQcuLink(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  yorngrpc::QCUStatus::QCULinkStatus status;
  status.set_id(std::string(kQcuLinkIds[end.link.link]));
  const QcuLinkState* state = QcuLinkStateOf(fleet, end);
  if (state == nullptr) return status;
  status.set_state(ReportedState(*state));
  status.set_enabled(state->enabled ? yorngrpc::QCUStatus::LINK_ENABLE_STATE_ENABLED
                                    : yorngrpc::QCUStatus::LINK_ENABLE_STATE_DISABLED);
  auto ends = TrainingEnds(fleet, end);
  // The state set above stays as it is: a link that is enabled but not trained may report training
  // or ready, and only the missing speed and lanes show that it does not work.
  if (!ends) return status;
  auto [x, y] = *ends;
  // Counts this report for the reporting end, so it must run once per report and only for a link
  // that could train.
  if (!CountPoll(x->fault, x->trained_polls, y->fault, y->trained_polls)) return status;
  bool degraded = Has(x->fault, LinkBehaviour::kDegraded) || Has(y->fault, LinkBehaviour::kDegraded);
  status.set_speed(degraded ? yorngrpc::QCUStatus::LINK_SPEED_GEN3 : yorngrpc::QCUStatus::LINK_SPEED_GEN4);
  status.set_lanes(8);
  return status;
}

std::optional<GatewayLinkEnd> GatewayLinkPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  int cage = GatewayLinkCage(fleet.machine(end.machine).spec.platform, end.link);
  std::optional<PortPeer> cabled = fleet.cabling().CagePeer(end.machine, cage);
  if (!cabled) return std::nullopt;
  std::optional<int> far = GatewayLinkAtCage(fleet.machine(cabled->machine).spec.platform, cabled->port);
  // The cable may end in a cage that carries no gateway link on the far platform.
  if (!far) return std::nullopt;
  return GatewayLinkEnd{cabled->machine, *far};
}

yorngrpc::GatewayLinkStatus ReportGatewayLink(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  GatewayLinkState& x = GatewayLinkStateOf(fleet, end);
  yorngrpc::GatewayLinkStatus status;
  *status.mutable_config() = x.config;
  status.set_driver_loaded(true);
  // Down is the starting answer; only the checks below can turn it into up.
  status.set_ready(yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_DOWN);
  bool up = false;
  std::optional<GatewayLinkEnd> peer = GatewayLinkPeer(fleet, end);
  if (peer && Enabled(x)) {
    GatewayLinkState& y = GatewayLinkStateOf(fleet, *peer);
    bool never = Has(x.fault, LinkBehaviour::kNeverTrains) || Has(y.fault, LinkBehaviour::kNeverTrains);
    // Must come before CountPoll, so that a link that cannot come up uses no polls and gains no
    // failures.
    if (Enabled(y) && !never) {
      up = CountPoll(x.fault, x.up_polls, y.fault, y.up_polls);
      // A link that failed has a failure counted; a degraded one keeps
      // failing, so its count keeps it from counting as up.
      if (!up) x.fail_count = std::max<uint64_t>(x.fail_count, 1);
      if (up && (Has(x.fault, LinkBehaviour::kDegraded) || Has(y.fault, LinkBehaviour::kDegraded))) {
        // Taking the maximum holds the count at 2 over repeated reports instead of adding to it,
        // and keeps a count that is already higher.
        x.fail_count = std::max<uint64_t>(x.fail_count, 2);
      }
    }
  }
  if (up) status.set_ready(yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP);
  status.set_link_fail_count(x.fail_count);
  return status;
}

SyncBits SyncOutput(const MachineState& machine, int port) {
  // The port is checked before it is used as an index. Ports count from 1 and index forced_out
  // directly, so port 1 reads element 1.
  if (machine.gateway.sync.mode() != yorngrpc::OVERRIDE || port < 1 || port > kSyncPorts) return {};
  return machine.gateway.forced_out[port];
}

SyncBits SyncInput(FleetModel::Access& fleet, size_t machine, int port) {
  std::optional<PortPeer> peer = fleet.cabling().SyncPeer(machine, port);
  // An uncabled port receives default bits, the same as one whose far gateway is not in override
  // mode.
  if (!peer) return {};
  return SyncOutput(fleet.machine(peer->machine), peer->port);
}

}  // namespace qavo::yornsim
