/*
 * Checks a FleetSpec before a fleet is built from it. Validate runs ValidateMachine on each
 * machine while gathering the ids, then checks the cables against those ids, the port range of
 * their kind and the ports already taken. It stops at the first fault, so an error names one
 * problem even if there are more.
 */
#include "yorn-sim/fleet/fleet_spec.h"

#include <set>
#include <string_view>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "yorn-sim/model/hardware_tables.h"

namespace qavo::yornsim {
namespace {

// Both ends are included.
struct PortRange {
  int first;
  int last;
};

// Cages share one numbering: QCU links take the first kQcuLinkCages, gateway and switch cables the
// rest. Sync ports are counted separately from 1.
PortRange PortsOf(CableKind kind) {
  switch (kind) {
    case CableKind::kQcuLink:
      return {1, kQcuLinkCages};
    case CableKind::kGateway:
    case CableKind::kSwitch:
      return {kQcuLinkCages + 1, kCages};
    case CableKind::kSync:
      return {1, kSyncPorts};
  }
  // An empty range for a value outside the enum: no port is both at least 0 and at most -1.
  return {0, -1};
}

// A route of the control endpoint names a machine by one path segment.
bool Addressable(std::string_view id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string_view::npos && IsValidUtf8(id);
}

}  // namespace

Result<void> ValidateMachine(const MachineSpec& machine) {
  // Checked first because the later messages name the machine by its id.
  if (machine.id.empty()) return Fail(Error("a machine has no id"));
  if (!Addressable(machine.id)) {
    return Fail(
        Error(fmt::format("machine id {} cannot be named in a route: it must be UTF-8 and must not be "
                          "\".\", \"..\" or contain \"/\"",
                          Quote(machine.id))));
  }
  // 0 passes, as it asks for a free port.
  if (machine.port < 0 || machine.port > 65535) {
    return Fail(Error(fmt::format("machine {}: port {} is out of range", machine.id, machine.port)));
  }
  if (machine.reset_stages == 0) {
    return Fail(Error(fmt::format("machine {}: a reset takes at least one stage", machine.id)));
  }
  // Compared on both sides instead of through an absolute value, which would overflow for the
  // lowest int64_t.
  if (machine.clock_offset_seconds < -kMaxClockOffsetSeconds || machine.clock_offset_seconds > kMaxClockOffsetSeconds) {
    return Fail(Error(fmt::format("machine {}: clock offset {} s is more than {} s", machine.id,
                                  machine.clock_offset_seconds, kMaxClockOffsetSeconds)));
  }
  if (machine.traffic_delay_ms > kMaxTrafficDelayMs) {
    return Fail(Error(fmt::format("machine {}: traffic delay {} ms is more than {} ms", machine.id,
                                  machine.traffic_delay_ms, kMaxTrafficDelayMs)));
  }
  // Hardware ids must be unique within one machine only; two machines may both have a QCU 1.
  std::set<uint32_t> hw_ids;
  for (const QcuSpec& qcu : machine.qcus) {
    if (!hw_ids.insert(qcu.hw_id).second) {
      return Fail(Error(fmt::format("machine {}: QCU {} is listed twice", machine.id, qcu.hw_id)));
    }
  }
  for (const NicSpec& nic : machine.nics) {
    if (nic.mac.size() > kMaxMacBytes) {
      return Fail(Error(fmt::format("machine {}: NIC {} has a MAC address of more than {} bytes", machine.id, nic.name,
                                    kMaxMacBytes)));
    }
  }
  return {};
}

Result<void> Validate(const FleetSpec& fleet) {
  // Views into the strings of `fleet`, which outlives the set. It is complete before the first
  // cable is checked.
  std::set<std::string_view> ids;
  for (const MachineSpec& machine : fleet.machines) {
    if (auto valid = ValidateMachine(machine); !valid) return valid;
    if (!ids.insert(machine.id).second) {
      return Fail(Error(fmt::format("machine {} is listed twice", machine.id)));
    }
  }
  // (kind is sync, machine, port) of every cable end seen so far.
  std::set<std::tuple<bool, std::string_view, int>> used;
  for (size_t i = 0; i < fleet.cables.size(); ++i) {
    const CableSpec& cable = fleet.cables[i];
    PortRange range = PortsOf(cable.kind);
    bool switched = cable.kind == CableKind::kSwitch;
    // The reader refuses this in a file already; here it covers specs built in code.
    if (switched && cable.b != CableEnd{}) return Fail(Error(fmt::format("cable {}: a switch cable has no end b", i)));
    for (const CableEnd* end : {&cable.a, &cable.b}) {
      // The empty end would otherwise fail as an unknown machine.
      if (switched && end == &cable.b) continue;
      if (!ids.contains(end->machine)) {
        return Fail(Error(fmt::format("cable {}: unknown machine {}", i, end->machine)));
      }
      if (end->port < range.first || end->port > range.last) {
        return Fail(Error(
            fmt::format("cable {}: port {} of machine {} cannot take this kind of cable", i, end->port, end->machine)));
      }
      // The flag keeps sync port 1 and cage 1 of a machine apart. Since a is entered before b, a
      // cable with both ends on one port is refused too.
      if (!used.emplace(cable.kind == CableKind::kSync, end->machine, end->port).second) {
        return Fail(
            Error(fmt::format("cable {}: port {} of machine {} has a cable already", i, end->port, end->machine)));
      }
    }
  }
  return {};
}

}  // namespace qavo::yornsim
