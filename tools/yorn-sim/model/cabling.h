// The cables of a fleet, as the machines' hardware sees them: which cage or
// sync port of which machine a port is plugged into (or whether a gateway
// cage is plugged into the gateway switch), and what each end's
// identification memory reports. Cables can be unplugged and plugged back,
// and each end's record changed on its own, to simulate cabling faults.
//
// Thread-safety: none; the fleet model guards it with its lock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "base/error/error.h"
#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn-sim/model/hardware_tables.h"

namespace qavo::yornsim {

struct CableState {
  CableSpec spec;
  size_t a_machine = 0;
  size_t b_machine = 0;  // 0 for a switch cable
  bool removed = false;
  // What each end reports; both start as the cable's record.
  CableRecord a_record;
  CableRecord b_record;
};

// The far end of a plugged cable.
struct PortPeer {
  size_t machine = 0;
  int port = 0;
  size_t cable = 0;
};

class Cabling {
 public:
  // `spec` must have passed Validate; machines are numbered by their
  // position in spec.machines.
  explicit Cabling(const FleetSpec& spec);

  // The far end of the cable plugged into cage `cage` (1 to 10) of
  // `machine`, or nothing when the cage is empty or its cable is removed.
  std::optional<PortPeer> CagePeer(size_t machine, int cage) const;
  // The same for sync port `port` (1 to 8).
  std::optional<PortPeer> SyncPeer(size_t machine, int port) const;
  // Whether cage `cage` of `machine` is plugged into the gateway switch.
  bool OnSwitch(size_t machine, int cage) const;
  // What the cable in a cage reports at this end, or null when the cage is
  // empty or its cable is removed.
  const CableRecord* CageRecord(size_t machine, int cage) const;

  std::vector<CableState>& cables() { return cables_; }
  // The indices in cables() of the switch cables.
  const std::vector<size_t>& switch_cables() const { return switch_cables_; }

 private:
  static constexpr int kNoCable = -1;

  std::optional<PortPeer> Peer(int cable, size_t machine, int port) const;

  std::vector<CableState> cables_;
  std::vector<size_t> switch_cables_;
  // Per machine, the index in cables_ of the cable in each cage (index 1 to
  // 10) and each sync port (1 to 8), or kNoCable.
  std::vector<std::array<int, kCages + 1>> cages_;
  std::vector<std::array<int, kSyncPorts + 1>> sync_ports_;
};

}  // namespace qavo::yornsim
