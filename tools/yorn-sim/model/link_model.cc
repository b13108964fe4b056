/*
 * Works out on demand whether a link is up, from the settings, cabling and faults of both its
 * ends; what it stores is limited to poll and failure counts. A query first finds the far end,
 * inside the machine, over a cable or through the gateway switch, then checks both ends, then
 * applies the faults. The two Report functions count as polls and change the state, while
 * QcuLinkTrained and GatewayLinkUp judge the link without counting. Functions taking a
 * FleetModel::Access run under the fleet's lock, which the caller holds through it.
 */
#include "yorn-sim/model/link_model.h"

#include <algorithm>
#include <utility>

namespace qavo::yornsim {
namespace {

// A gateway link end counts as up only while its failure count is below
// this.
constexpr uint64_t kLinkFailLimit = 2;

bool Has(const LinkFault& fault, LinkBehaviour behaviour) { return fault.behaviour == behaviour; }

// Whether a link set to fail after some polls has had them all.
bool PollsUsedUp(const LinkFault& fault, uint32_t polls) {
  // With fault.polls at 3, counts 0, 1 and 2 still pass, so three reports show a working link and
  // the fourth does not. A value of 0 means that it never works.
  return Has(fault, LinkBehaviour::kFailsAfterPolls) && polls >= fault.polls;
}

// Whether an end's fault keeps its link down whatever happens.
bool HeldDown(const LinkFault& fault, uint32_t attempts) {
  // With fault.attempts at 2, the end stays down while its own count is 2 or less and is let
  // through at 3.
  return Has(fault, LinkBehaviour::kNeverTrains) ||
         (Has(fault, LinkBehaviour::kFailsFirstAttempts) && attempts <= fault.attempts);
}

// Counts one report of end x of a working link if x is set to fail after
// some polls; returns whether the link still works.
bool CountPoll(LinkFault& x_fault, uint32_t& x_polls, const LinkFault& y_fault, uint32_t y_polls) {
  // Both ends are checked before anything is counted, so a count stops at its limit. Only the
  // reporting end's count grows: polling one end doesn't use up the polls of the other.
  if (PollsUsedUp(x_fault, x_polls) || PollsUsedUp(y_fault, y_polls)) return false;
  if (Has(x_fault, LinkBehaviour::kFailsAfterPolls)) ++x_polls;
  return true;
}

QcuLinkState* QcuLinkStateOf(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  QcuState* qcu = fleet.machine(end.machine).FindQcu(end.link.hw_id);
  // Null when the machine has no such QCU. The link index is used unchecked and must lie within 0
  // to 9.
  return qcu == nullptr ? nullptr : &qcu->links[end.link.link];
}

bool Training(const QcuLinkState& state) {
  // A ready link still counts as training here; this asks whether the end takes part in a link at
  // all.
  return state.enabled && (state.phase == LinkPhase::kTraining || state.phase == LinkPhase::kReady);
}

yorngrpc::QCUStatus::QCULinkState ReportedState(const QcuLinkState& state) {
  // A disabled link reports so whatever phase it was left in.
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
  return yorngrpc::QCUStatus::LINK_STATE_GRPC_UNDEFINED;
}

// Both ends of a QCU-Link that could train, or nothing.
std::optional<std::pair<QcuLinkState*, QcuLinkState*>> TrainingEnds(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  QcuLinkState* x = QcuLinkStateOf(fleet, end);
  if (x == nullptr || !Training(*x)) return std::nullopt;
  std::optional<QcuLinkEnd> peer = QcuLinkPeer(fleet, end);
  if (!peer) return std::nullopt;
  QcuLinkState* y = QcuLinkStateOf(fleet, *peer);
  if (y == nullptr || !Training(*y)) return std::nullopt;
  // A hold at either end keeps the link down for both. Faults that act after some polls are left
  // to the callers, since only some of them count polls.
  if (HeldDown(x->fault, x->attempts) || HeldDown(y->fault, y->attempts)) return std::nullopt;
  return std::pair{x, y};
}

// The speed and lanes of a QCU-Link whose ends are x and y.
TrainedLink TrainedAs(const QcuLinkState& x, const QcuLinkState& y) {
  // Starts from the best result, and each end's fault can only lower it: with limits of 4 lanes at
  // one end and 2 at the other, the link gets 2.
  TrainedLink link{.speed = yorngrpc::QCUStatus::LINK_SPEED_GEN4, .lanes = kFullLanes};
  for (const LinkFault* fault : {&x.fault, &y.fault}) {
    if (Has(*fault, LinkBehaviour::kDegraded)) link.speed = yorngrpc::QCUStatus::LINK_SPEED_GEN3;
    if (Has(*fault, LinkBehaviour::kFewerLanes)) link.lanes = std::min(link.lanes, fault->lanes);
  }
  return link;
}

GatewayLinkState& GatewayLinkStateOf(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  return fleet.machine(end.machine).gateway.links[end.link];
}

bool Enabled(const GatewayLinkState& state) {
  // An end held in soft reset is down even if its configuration says enabled.
  return state.config.mode() == yorngrpc::GatewayLinkConfig::GWLCM_ENABLED && !state.soft_reset;
}

uint64_t LocalMac(const GatewayLinkState& state) {
  const yorngrpc::GatewayLinkL2Config& l2 = state.config.l2_config();
  // The upper half is widened to 64 bits before the shift, so its bits aren't lost. An upper part
  // of 1 and a lower part of 2 give 0x100000002.
  return (uint64_t{l2.local_mac_upper()} << 32) | l2.local_mac_lower();
}

uint64_t RemoteMac(const GatewayLinkState& state) {
  const yorngrpc::GatewayLinkL2Config& l2 = state.config.l2_config();
  return (uint64_t{l2.remote_mac_upper()} << 32) | l2.remote_mac_lower();
}

// Each end names the other as its remote, on the same VLAN; an address of
// all zeros names nothing.
bool Agree(const GatewayLinkState& x, const GatewayLinkState& y) {
  // Without the zero checks, two ends that were never configured would match each other, as 0
  // equals 0.
  return LocalMac(x) != 0 && LocalMac(y) != 0 && RemoteMac(x) == LocalMac(y) && RemoteMac(y) == LocalMac(x) &&
         x.config.l2_config().vlan_id() == y.config.l2_config().vlan_id();
}

// The cage on the gateway switch whose local address `end` names as its
// remote one.
std::optional<GatewayLinkEnd> SwitchedPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  uint64_t remote = RemoteMac(GatewayLinkStateOf(fleet, end));
  if (remote == 0) return std::nullopt;
  for (size_t index : fleet.cabling().switch_cables()) {
    const CableState& cable = fleet.cabling().cables()[index];
    if (cable.removed) continue;
    // A switch cable has only its a end in a machine, and that machine's own platform decides
    // which link sits in the cage.
    std::optional<int> link = GatewayLinkAtCage(fleet.machine(cable.a_machine).spec.platform, cable.spec.a.port);
    if (!link) continue;
    GatewayLinkEnd candidate{cable.a_machine, *link};
    // Leaving out the end itself keeps a link that names its own address from connecting to
    // itself. If several cages share the address, the first in cable order is taken. The match is
    // one-way; Agree later checks that the other end names this one back.
    if (candidate != end && LocalMac(GatewayLinkStateOf(fleet, candidate)) == remote) return candidate;
  }
  return std::nullopt;
}

// The far end of the link of `end` while the two are connected: both
// enabled and agreeing, and neither held down by its fault.
GatewayLinkState* ConnectedPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  GatewayLinkState& x = GatewayLinkStateOf(fleet, end);
  if (!Enabled(x) || HeldDown(x.fault, x.attempts)) return nullptr;
  std::optional<GatewayLinkEnd> peer = GatewayLinkPeer(fleet, end);
  if (!peer) return nullptr;
  GatewayLinkState& y = GatewayLinkStateOf(fleet, *peer);
  // Used-up polls aren't tested here, so ReportGatewayLink can tell a connected link that went
  // down from one that never connected.
  if (!Enabled(y) || HeldDown(y.fault, y.attempts) || !Agree(x, y)) return nullptr;
  return &y;
}

// The failure count end x reports; a degraded link keeps failing, so its
// count keeps it from counting as up.
uint64_t FailCount(const GatewayLinkState& x, const GatewayLinkState* y, bool up) {
  // y may be null when the link is down; testing up first keeps it from being read then.
  bool degraded = up && (Has(x.fault, LinkBehaviour::kDegraded) || Has(y->fault, LinkBehaviour::kDegraded));
  return degraded ? std::max(x.fail_count, kLinkFailLimit) : x.fail_count;
}

SyncBits ReadAs(const SyncPortFault& fault, SyncBits bits) {
  // The reference points into the function's own copy of the bits, so the sender's output stays as
  // it is. A fault.bit of 0 picks bit0, any other value bit1.
  bool& bit = fault.bit == 0 ? bits.bit0 : bits.bit1;
  switch (fault.behaviour) {
    case SyncBitBehaviour::kNormal:
      break;
    case SyncBitBehaviour::kStuck:
      bit = fault.value;
      break;
    case SyncBitBehaviour::kInverted:
      bit = !bit;
      break;
  }
  return bits;
}

}  // namespace

std::optional<QcuLinkEnd> QcuLinkPeer(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  int platform = fleet.machine(end.machine).spec.platform;
  std::optional<QcuLinkEnd> peer;
  if (std::optional<QcuLinkRef> inside = InternalLinkPeer(platform, end.link)) {
    peer = QcuLinkEnd{end.machine, *inside};
  } else if (std::optional<int> cage = QcuLinkCage(platform, end.link)) {
    std::optional<PortPeer> cabled = fleet.cabling().CagePeer(end.machine, *cage);
    if (!cabled) return std::nullopt;
    // The far cage is read with the far machine's platform, as the same cage can carry another
    // link there: cage 3 holds 0B of QCU 0 on P2 but 1C on P1.
    std::optional<QcuLinkRef> far = QcuLinkAtCage(fleet.machine(cabled->machine).spec.platform, cabled->port);
    if (!far) return std::nullopt;
    peer = QcuLinkEnd{cabled->machine, *far};
  }
  // The wiring tables assume four QCUs, so the peer is checked against the QCUs the far machine
  // really has.
  if (!peer || fleet.machine(peer->machine).FindQcu(peer->link.hw_id) == nullptr) return std::nullopt;
  return peer;
}

std::optional<TrainedLink> QcuLinkTrained(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  auto ends = TrainingEnds(fleet, end);
  if (!ends) return std::nullopt;
  auto [x, y] = *ends;
  // Reads the same counts as ReportQcuLink but adds nothing, so model code can ask without using
  // up a client's polls.
  if (PollsUsedUp(x->fault, x->trained_polls) || PollsUsedUp(y->fault, y->trained_polls)) return std::nullopt;
  return TrainedAs(*x, *y);
}

yorngrpc::QCUStatus::QCULinkStatus ReportQcuLink(FleetModel::Access& fleet, const QcuLinkEnd& end) {
  yorngrpc::QCUStatus::QCULinkStatus status;
  status.set_id(std::string(kQcuLinkIds[end.link.link]));
  const QcuLinkState* state = QcuLinkStateOf(fleet, end);
  // For a QCU the machine doesn't have, only the link's id is filled in.
  if (state == nullptr) return status;
  status.set_state(ReportedState(*state));
  status.set_enabled(state->enabled ? yorngrpc::QCUStatus::LINK_ENABLE_STATE_ENABLED
                                    : yorngrpc::QCUStatus::LINK_ENABLE_STATE_DISABLED);
  auto ends = TrainingEnds(fleet, end);
  if (!ends) return status;
  auto [x, y] = *ends;
  // Counts this report, so it must run once per poll. State and enable flag above describe this
  // end alone; speed and lanes stay unset unless the whole link works.
  if (!CountPoll(x->fault, x->trained_polls, y->fault, y->trained_polls)) return status;
  TrainedLink trained = TrainedAs(*x, *y);
  status.set_speed(trained.speed);
  status.set_lanes(trained.lanes);
  return status;
}

std::optional<GatewayLinkEnd> GatewayLinkPeer(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  int cage = GatewayLinkCage(fleet.machine(end.machine).spec.platform, end.link);
  // Must come before the cable lookup, which gives nothing for a cage on the switch.
  if (fleet.cabling().OnSwitch(end.machine, cage)) return SwitchedPeer(fleet, end);
  std::optional<PortPeer> cabled = fleet.cabling().CagePeer(end.machine, cage);
  if (!cabled) return std::nullopt;
  std::optional<int> far = GatewayLinkAtCage(fleet.machine(cabled->machine).spec.platform, cabled->port);
  if (!far) return std::nullopt;
  return GatewayLinkEnd{cabled->machine, *far};
}

bool GatewayLinkUp(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  GatewayLinkState& x = GatewayLinkStateOf(fleet, end);
  GatewayLinkState* y = ConnectedPeer(fleet, end);
  bool up = y != nullptr && !PollsUsedUp(x.fault, x.up_polls) && !PollsUsedUp(y->fault, y->up_polls);
  // The count is that of the asking end, so the two ends of one link can get different answers.
  return up && FailCount(x, y, up) < kLinkFailLimit;
}

yorngrpc::GatewayLinkStatus ReportGatewayLink(FleetModel::Access& fleet, const GatewayLinkEnd& end) {
  GatewayLinkState& x = GatewayLinkStateOf(fleet, end);
  yorngrpc::GatewayLinkStatus status;
  *status.mutable_config() = x.config;
  status.set_driver_loaded(true);
  GatewayLinkState* y = ConnectedPeer(fleet, end);
  // Counted only while connected: a null y ends the expression first, so polls of an unconnected
  // link cost nothing.
  bool up = y != nullptr && CountPoll(x.fault, x.up_polls, y->fault, y->up_polls);
  // A connected link that went down has a failure counted until its soft
  // reset is released.
  if (y != nullptr && !up) x.fail_count = std::max<uint64_t>(x.fail_count, 1);
  // Stored back, so the raised count of a degraded link remains. Such a link with a count of 0
  // reports ready up with a count of 2, and GatewayLinkUp then says no.
  x.fail_count = FailCount(x, y, up);
  status.set_ready(up ? yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_UP
                      : yorngrpc::GatewayLinkStatus::GW_LINK_READY_STATE_DOWN);
  status.set_link_fail_count(x.fail_count);
  return status;
}

SyncBits SyncOutput(const MachineState& machine, int port) {
  // Forced bits count only in override mode. The port check comes before the array is indexed.
  if (machine.gateway.sync.mode() != yorngrpc::OVERRIDE || port < 1 || port > kSyncPorts) return {};
  return machine.gateway.forced_out[port];
}

SyncBits SyncInput(FleetModel::Access& fleet, size_t machine, int port) {
  std::optional<PortPeer> peer = fleet.cabling().SyncPeer(machine, port);
  // A port with no cable, or a removed one, reads default bits.
  SyncBits received = peer ? SyncOutput(fleet.machine(peer->machine), peer->port) : SyncBits{};
  if (port < 1 || port > kSyncPorts) return received;
  // The fault belongs to the receiving port, so it changes what this machine reads even with
  // nothing plugged in, and the sender's output is unaffected.
  return ReadAs(fleet.machine(machine).gateway.sync_faults[port], received);
}

}  // namespace qavo::yornsim
