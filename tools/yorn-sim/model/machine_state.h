// The state of one simulated machine: what it reports about itself, and the
// state of its QCUs, their QCU-Links and QCUoF services, and of its gateway.
//
// The model's rules live with the services that change the state and in
// the link model (link_model.h), which judges a link by both of its ends.
//
// Thread-safety: none; the fleet model guards every machine with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn-sim/model/hardware_tables.h"
#include "yorn-sim/model/traffic_state.h"
#include "yorn.pb.h"

namespace qavo::yornsim {

// How a link misbehaves, set through the control endpoint. A link (QCU-Link
// or gateway link) takes the worse behaviour of its two ends.
enum class LinkBehaviour {
  kNormal,
  kNeverTrains,
  // Trains at a lower speed (QCU-Link) or with a failure count that keeps it
  // from counting as up (gateway link).
  kDegraded,
  // Trains at full speed on `lanes` lanes only (QCU-Link).
  kFewerLanes,
  // Works until the end that has this fault has been reported `polls` times,
  // then goes down until it is retrained (QCU-Link) or its soft reset is
  // released (gateway link).
  kFailsAfterPolls,
  // The first `attempts` attempts of the end that has this fault fail: its
  // training starts (QCU-Link) or its enables (gateway link), counted from
  // when the fault was set.
  kFailsFirstAttempts,
};

struct LinkFault {
  LinkBehaviour behaviour = LinkBehaviour::kNormal;
  uint32_t polls = 0;
  uint32_t attempts = 0;
  uint32_t lanes = 0;
};

// Where a QCU-Link end is in its bring-up.
enum class LinkPhase { kDisabled, kConfigured, kTraining, kReady };

struct QcuLinkState {
  bool enabled = false;
  LinkPhase phase = LinkPhase::kDisabled;
  LinkFault fault;
  // How often this end was reported trained since it last started training.
  uint32_t trained_polls = 0;
  // How often this end started training since its fault was set.
  uint32_t attempts = 0;
};

struct QcuState {
  int attach_state = yorngrpc::QCUStatus::ATTACH_STATE_DETACHED;
  int config_state = yorngrpc::CONFIGURE_STATE_UNCONFIGURED;
  // The reset stage the QCU expects next; 0 when no reset is under way.
  uint32_t next_reset_stage = 0;
  std::optional<yorngrpc::QcuConfig> last_config;
  std::array<QcuLinkState, kQcuLinksPerQcu> links;
  // The QCUoF service; absent while it is not configured.
  std::optional<int> service_state;
  yorngrpc::ServiceConfigureRequest::QcuofConfig service_config;
  QcuTrafficState traffic;
  QcuGwTrafficState gw_traffic;
};

struct SyncBits {
  bool bit0 = false;
  bool bit1 = false;
};

// How a sync port misreads what it receives, set through the control
// endpoint: one of its two input bits stuck at a value, or inverted.
enum class SyncBitBehaviour { kNormal, kStuck, kInverted };

struct SyncPortFault {
  SyncBitBehaviour behaviour = SyncBitBehaviour::kNormal;
  int bit = 0;
  // The value of a stuck bit.
  bool value = false;
};

struct GatewayLinkState {
  // As last configured: the mode and, once configured, addressing, FEC and
  // packetized sync.
  yorngrpc::GatewayLinkConfig config;
  bool soft_reset = false;
  uint64_t fail_count = 0;
  LinkFault fault;
  // How often this end was reported up since it last came up.
  uint32_t up_polls = 0;
  // How often this end was enabled since its fault was set.
  uint32_t attempts = 0;
};

struct GatewayState {
  yorngrpc::GatewaySyncConfig sync;
  // The outputs forced by OverrideSync, by sync port (index 1 to 8); they
  // drive the ports while the sync mode is OVERRIDE.
  std::array<SyncBits, kSyncPorts + 1> forced_out{};
  // By sync port (index 1 to 8).
  std::array<SyncPortFault, kSyncPorts + 1> sync_faults{};
  std::array<GatewayLinkState, kGatewayLinks> links;
  std::map<uint32_t, yorngrpc::GatewayPacketBridgeConfig> bridges;
};

// What GetPortStatus answers, as set through the control endpoint.
enum class PortStatusMode {
  kNormal,
  // A reply without any port.
  kEmpty,
  // The JSON cable data replaced by `malformed_cable_data`.
  kMalformed,
};

struct MachineState {
  explicit MachineState(MachineSpec machine_spec);

  // The QCU with hardware id `hw_id`, with its description; null when the
  // machine has none.
  QcuState* FindQcu(uint32_t hw_id);
  QcuSpec* FindQcuSpec(uint32_t hw_id);

  // What the machine reports about itself; overrides change it.
  MachineSpec spec;
  // One per entry of spec.qcus, in the same order.
  std::vector<QcuState> qcus;
  GatewayState gateway;
  PortStatusMode port_status = PortStatusMode::kNormal;
  std::string malformed_cable_data;
};

}  // namespace qavo::yornsim
