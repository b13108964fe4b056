/*
 * Turns the cable list of a fleet spec into tables from machine and port to cable, and answers
 * every question by following them. The tables hold positions in cables_, so that vector must keep
 * its order and size after construction. Unplugging leaves the tables alone: each lookup checks
 * the cable's removed flag, and clearing the flag restores the connection.
 */
#include "yorn-sim/model/cabling.h"

#include <map>
#include <string>

namespace qavo::yornsim {

Cabling::Cabling(const FleetSpec& spec) {
  std::map<std::string, size_t, std::less<>> index;
  // Ids become positions in spec.machines; at() below throws for a cable that names an unknown
  // machine.
  for (size_t i = 0; i < spec.machines.size(); ++i) index.emplace(spec.machines[i].id, i);
  std::array<int, kCages + 1> no_cages;
  no_cages.fill(kNoCable);
  std::array<int, kSyncPorts + 1> no_sync;
  no_sync.fill(kNoCable);
  cages_.assign(spec.machines.size(), no_cages);
  sync_ports_.assign(spec.machines.size(), no_sync);
  for (const CableSpec& cable : spec.cables) {
    // Taken before the cable is appended, so it is the new cable's own index.
    int n = static_cast<int>(cables_.size());
    CableState& state =
        cables_.emplace_back(CableState{.spec = cable,
                                        .a_machine = index.at(cable.a.machine),
                                        .b_machine = cable.kind == CableKind::kSwitch ? 0 : index.at(cable.b.machine),
                                        .removed = false,
                                        .a_record = cable.record,
                                        .b_record = cable.record});
    // A switch cable has no machine at end b, and its b_machine of 0 is only a filler. Entering
    // that end would claim a port of machine 0.
    if (cable.kind == CableKind::kSwitch) {
      switch_cables_.push_back(cables_.size() - 1);
      cages_[state.a_machine][cable.a.port] = n;
      continue;
    }
    bool sync = cable.kind == CableKind::kSync;
    for (auto [machine, port] : {std::pair{state.a_machine, cable.a.port}, std::pair{state.b_machine, cable.b.port}}) {
      (sync ? sync_ports_[machine][port] : cages_[machine][port]) = n;
    }
  }
}

std::optional<PortPeer> Cabling::Peer(int cable, size_t machine, int port) const {
  if (cable == kNoCable) return std::nullopt;
  const CableState& state = cables_[cable];
  if (state.removed || state.spec.kind == CableKind::kSwitch) return std::nullopt;
  auto index = static_cast<size_t>(cable);
  // Machine and port are compared together, so a cable between two ports of one machine still
  // resolves. With a at machine 0 cage 5 and b at machine 1 cage 1, asking from (0, 5) gives (1,
  // 1) and the reverse. Anything that isn't end a is taken for end b.
  if (state.a_machine == machine && state.spec.a.port == port) {
    return PortPeer{state.b_machine, state.spec.b.port, index};
  }
  return PortPeer{state.a_machine, state.spec.a.port, index};
}

std::optional<PortPeer> Cabling::CagePeer(size_t machine, int cage) const {
  if (machine >= cages_.size() || cage < 1 || cage > kCages) return std::nullopt;
  return Peer(cages_[machine][cage], machine, cage);
}

std::optional<PortPeer> Cabling::SyncPeer(size_t machine, int port) const {
  if (machine >= sync_ports_.size() || port < 1 || port > kSyncPorts) return std::nullopt;
  return Peer(sync_ports_[machine][port], machine, port);
}

bool Cabling::OnSwitch(size_t machine, int cage) const {
  if (machine >= cages_.size() || cage < 1 || cage > kCages) return false;
  int cable = cages_[machine][cage];
  return cable != kNoCable && !cables_[cable].removed && cables_[cable].spec.kind == CableKind::kSwitch;
}

const CableRecord* Cabling::CageRecord(size_t machine, int cage) const {
  if (machine >= cages_.size() || cage < 1 || cage > kCages) return nullptr;
  int cable = cages_[machine][cage];
  if (cable == kNoCable || cables_[cable].removed) return nullptr;
  const CableState& state = cables_[cable];
  bool at_a = state.a_machine == machine && state.spec.a.port == cage;
  // The pointer leads into cables_, so it is to be used only while the caller holds the lock.
  return at_a ? &state.a_record : &state.b_record;
}

}  // namespace qavo::yornsim
