/*
 * Changes the state of a simulated fleet and hands out copies of machine specs and cable states.
 * The functions look up the machine, link or port by name, take access to the fleet through Lock,
 * and do their checks before the first write, so a call that returns an error has changed nothing.
 * The helpers above them turn a failed lookup into an error message. Pointers they return lead
 * into the fleet's own state and are used only while the access object is in scope.
 */
#include "yorn-sim/control/overrides.h"

#include <fmt/format.h>

#include "yorn-sim/model/hardware_tables.h"

namespace qavo::yornsim {
namespace {

// Turns an unknown name into an error, so callers can index the fleet's machines without checking
// again.
Result<size_t> MachineIndexOf(const FleetModel& model, std::string_view machine) {
  std::optional<size_t> index = model.IndexOf(machine);
  if (!index) return Fail(Error(fmt::format("no machine {}", machine)));
  return *index;
}

// Takes the machine twice: the index finds it, while id only serves the error message.
Result<QcuState*> OverriddenQcu(FleetModel::Access& fleet, size_t machine, std::string_view id, uint32_t hw_id) {
  QcuState* qcu = fleet.machine(machine).FindQcu(hw_id);
  if (qcu == nullptr) return Fail(Error(fmt::format("machine {} has no QCU {}", id, hw_id)));
  return qcu;
}

// The QCU `hw_id` of the machine at `machine`, or every QCU when absent.
Result<std::vector<QcuState*>> SelectedQcus(FleetModel::Access& fleet, size_t machine, std::string_view id,
                                            std::optional<uint32_t> hw_id) {
  if (hw_id) {
    auto qcu = OverriddenQcu(fleet, machine, id, *hw_id);
    if (!qcu) return Fail(qcu.error());
    return std::vector<QcuState*>{*qcu};
  }
  // A machine without QCUs gives an empty list, not an error; the callers then succeed without
  // changing anything.
  std::vector<QcuState*> qcus;
  for (QcuState& qcu : fleet.machine(machine).qcus) qcus.push_back(&qcu);
  return qcus;
}

Result<CableState*> CableOf(FleetModel::Access& fleet, size_t cable) {
  // The index is unsigned, so one comparison covers the range: with 3 cables, 0 to 2 pass and 3 is
  // refused.
  if (cable >= fleet.cabling().cables().size()) return Fail(Error(fmt::format("no cable {}", cable)));
  return &fleet.cabling().cables()[cable];
}

}  // namespace

Result<MachineSpec> MachineSpecOf(FleetModel& model, std::string_view machine) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  // Returns a copy, so the caller can edit it and pass it to OverrideMachine without touching the
  // fleet.
  return fleet.machine(*index).spec;
}

Result<void> OverrideMachine(FleetModel& model, std::string_view machine, MachineSpec described) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  MachineSpec& spec = fleet.machine(*index).spec;
  // The id, port and QCU list stay as they are, whatever the caller passed. They are filled in
  // before the validation, so it judges the spec exactly as it would be stored.
  described.id = spec.id;
  described.port = spec.port;
  described.qcus = spec.qcus;
  if (auto valid = ValidateMachine(described); !valid) return valid;
  spec = std::move(described);
  return {};
}

Result<void> OverrideQcu(FleetModel& model, std::string_view machine, uint32_t hw_id, const QcuOverride& change) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  auto qcu = OverriddenQcu(fleet, *index, machine, hw_id);
  if (!qcu) return Fail(qcu.error());
  if (change.attach_state) (*qcu)->attach_state = *change.attach_state;
  if (change.config_state) (*qcu)->config_state = *change.config_state;
  if (change.service_state) (*qcu)->service_state = *change.service_state;
  // Relies on each QCU in the state having a spec with the same hw_id; the check above has only
  // found the state.
  QcuSpec& spec = *fleet.machine(*index).FindQcuSpec(hw_id);
  if (change.description) {
    QcuSpec described = *change.description;
    described.hw_id = spec.hw_id;
    // Attributes inside the new description are discarded in favour of the present ones, which
    // must be moved out before spec is overwritten. Attributes change only through the loop below.
    described.attributes = std::move(spec.attributes);
    spec = std::move(described);
  }
  // Adds or replaces the named attributes and leaves the others; none can be removed this way. It
  // runs last, so it also applies on top of a new description.
  for (const auto& [name, value] : change.attributes) spec.attributes[name] = value;
  return {};
}

Result<void> SetQcuLinkFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                             std::string_view link, const LinkFault& fault) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  std::optional<int> link_index = QcuLinkIndex(link);
  // An empty link_index from here on means every link, since any other unknown name has been
  // refused.
  if (!link_index && link != kEvery) return Fail(Error(fmt::format("no QCU-Link {}", link)));
  auto fleet = model.Lock();
  MachineState& state = fleet.machine(*index);
  if (hw_id) {
    // Only checks that the QCU exists. Without this, an unknown number would match nothing in the
    // loop and the call would report success.
    if (auto qcu = OverriddenQcu(fleet, *index, machine, *hw_id); !qcu) return Fail(qcu.error());
  }
  for (size_t i = 0; i < state.qcus.size(); ++i) {
    // State and spec are read at the same index, so the two QCU lists must keep the same order.
    if (hw_id && state.spec.qcus[i].hw_id != *hw_id) continue;
    for (int l = 0; l < kQcuLinksPerQcu; ++l) {
      if (link_index && l != *link_index) continue;
      QcuLinkState& end = state.qcus[i].links[l];
      end.fault = fault;
      // Both counters start again at 0, so polls and attempts made before this call do not count
      // towards the new fault.
      end.trained_polls = 0;
      end.attempts = 0;
    }
  }
  return {};
}

Result<void> SetTrafficFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                             const TrafficFault& fault) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  auto qcus = SelectedQcus(fleet, *index, machine, hw_id);
  if (!qcus) return Fail(qcus.error());
  // Replaces only the fault; the rest of the traffic state is left as it is.
  for (QcuState* qcu : *qcus) qcu->traffic.fault = fault;
  return {};
}

Result<void> SetGwTrafficFault(FleetModel& model, std::string_view machine, std::optional<uint32_t> hw_id,
                               GwTrafficPhase phase, const GwTrafficFault& fault) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  auto qcus = SelectedQcus(fleet, *index, machine, hw_id);
  if (!qcus) return Fail(qcus.error());
  // Faults are kept per phase, with the phase's number as the index, so setting one phase leaves
  // the faults of the others in place.
  for (QcuState* qcu : *qcus) qcu->gw_traffic.faults[static_cast<int>(phase)] = fault;
  return {};
}

Result<void> SetGatewayLinkFault(FleetModel& model, std::string_view machine, std::string_view link,
                                 const LinkFault& fault) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  std::optional<int> link_index = GatewayLinkIndex(link);
  if (!link_index && link != kEvery) return Fail(Error(fmt::format("no gateway link {}", link)));
  // Refused before any link is touched, also when the fault is meant for every link.
  if (fault.behaviour == LinkBehaviour::kFewerLanes) return Fail(Error("a gateway link has no lanes to lose"));
  auto fleet = model.Lock();
  for (int l = 0; l < kGatewayLinks; ++l) {
    if (link_index && l != *link_index) continue;
    GatewayLinkState& end = fleet.machine(*index).gateway.links[l];
    end.fault = fault;
    end.up_polls = 0;
    end.attempts = 0;
  }
  return {};
}

Result<void> SetSyncPortFault(FleetModel& model, std::string_view machine, std::string_view port,
                              const SyncPortFault& fault) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  std::optional<int> port_index = SyncPortByName(port);
  if (!port_index && port != kEvery) return Fail(Error(fmt::format("no sync port {}", port)));
  auto fleet = model.Lock();
  // Ports count from 1, so the loop includes kSyncPorts and never writes element 0 of sync_faults.
  // Without a port_index, the fault goes to all of them.
  for (int p = 1; p <= kSyncPorts; ++p) {
    if (!port_index || p == *port_index) fleet.machine(*index).gateway.sync_faults[p] = fault;
  }
  return {};
}

Result<CableState> CableStateOf(FleetModel& model, size_t cable) {
  auto fleet = model.Lock();
  auto state = CableOf(fleet, cable);
  if (!state) return Fail(state.error());
  // The first dereference opens the result and the second follows the pointer, so the caller gets
  // a copy that later changes do not reach.
  return **state;
}

std::vector<CableState> CableStates(FleetModel& model) {
  auto fleet = model.Lock();
  return fleet.cabling().cables();
}

// Sets only the removed flag, so the cable keeps its records while unplugged and has them again
// when plugged back in.
Result<void> PlugCable(FleetModel& model, size_t cable, bool plugged) {
  auto fleet = model.Lock();
  auto state = CableOf(fleet, cable);
  if (!state) return Fail(state.error());
  (*state)->removed = !plugged;
  return {};
}

Result<void> SetCableRecord(FleetModel& model, size_t cable, CableEnds ends, const CableRecord& record) {
  auto fleet = model.Lock();
  auto state = CableOf(fleet, cable);
  if (!state) return Fail(state.error());
  // Each test excludes the opposite end: kA writes only a_record, kB only b_record, and any other
  // value writes both.
  if (ends != CableEnds::kB) (*state)->a_record = record;
  if (ends != CableEnds::kA) (*state)->b_record = record;
  return {};
}

Result<void> SetPortStatus(FleetModel& model, std::string_view machine, PortStatusMode mode,
                           std::string malformed_data) {
  auto index = MachineIndexOf(model, machine);
  if (!index) return Fail(index.error());
  auto fleet = model.Lock();
  MachineState& state = fleet.machine(*index);
  state.port_status = mode;
  // Stored whatever the mode is, so a call with an empty text also wipes the data of an earlier
  // call.
  state.malformed_cable_data = std::move(malformed_data);
  return {};
}

}  // namespace qavo::yornsim
