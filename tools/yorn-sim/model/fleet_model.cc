/*
 * Builds the fixed identity tables and the changing state of a fleet from one spec. All follow the
 * order of spec.machines, so one index means the same machine in ids_, index_, machines_ and the
 * cabling.
 */
#include "yorn-sim/model/fleet_model.h"

namespace qavo::yornsim {
namespace {

std::vector<std::string> MachineIds(const FleetSpec& spec) {
  std::vector<std::string> ids;
  for (const MachineSpec& machine : spec.machines) ids.push_back(machine.id);
  return ids;
}

std::map<std::string, size_t, std::less<>> MachineIndex(const FleetSpec& spec) {
  std::map<std::string, size_t, std::less<>> index;
  for (size_t i = 0; i < spec.machines.size(); ++i) index.emplace(spec.machines[i].id, i);
  return index;
}

}  // namespace

FleetModel::FleetModel(const FleetSpec& spec)
    : ids_(MachineIds(spec)),
      index_(MachineIndex(spec)),
      started_(std::chrono::steady_clock::now()),
      machines_(spec.machines.begin(), spec.machines.end()),
      cabling_(spec) {}

std::optional<size_t> FleetModel::IndexOf(std::string_view id) const {
  // The map's std::less<> comparator lets a string_view be looked up without building a string.
  auto it = index_.find(id);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

}  // namespace qavo::yornsim
