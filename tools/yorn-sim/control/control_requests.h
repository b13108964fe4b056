// The JSON forms of the control endpoint's requests and replies (README.md
// describes them): fault rules, overrides, cables, announcements, the
// machine listeners and the journal.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error/error.h"
#include "yorn-sim/control/announcer.h"
#include "yorn-sim/control/fault_table.h"
#include "yorn-sim/control/journal.h"
#include "yorn-sim/control/overrides.h"
#include "yorn-sim/fleet/fleet.h"

namespace qavo::yornsim {

// A gRPC status code by its name ("UNAVAILABLE") and back.
std::optional<int> StatusCodeByName(std::string_view name);
std::string StatusCodeName(int code);

// {"machine","method","code","message","delay_ms","hang","times","omit",
// "reply","acknowledge_only"}; the code may be a number or a name.
Result<FaultRule> ParseFaultRule(std::string_view body);
nlohmann::json FaultRuleJson(const FaultRuleState& state);

// The members of a machine in the fleet file's form but "id", "port" and
// "qcus", and "version" for the agent's version; each over the `current`
// description.
Result<MachineSpec> ParseMachineOverride(std::string_view body, const MachineSpec& current);
// {"attach_state", "config_state", "service_state", "attributes"} and the
// QCU's members in the fleet file's form but "hw_id" and "attributes"; states
// by their protocol names or numbers, a null service state for none; the
// attributes merged, the description over the `current` one.
Result<QcuOverride> ParseQcuOverride(std::string_view body, const QcuSpec& current);
// {"behaviour": "normal" | "never_trains" | "degraded" | "fewer_lanes" |
// "fails_after_polls" | "fails_first_attempts", "lanes": N, "polls": N,
// "attempts": N}.
Result<LinkFault> ParseLinkFault(std::string_view body);
// {"behaviour": "normal" | "stuck" | "inverted", "bit": 0 | 1, "value": bool}.
Result<SyncPortFault> ParseSyncPortFault(std::string_view body);

// {"outcome": "normal" | "failed" | "never_completes", "corrected_errors":
// {"0B": N, ...}}.
Result<TrafficFault> ParseTrafficFault(std::string_view body);
// {"state", "error", "output"}; the state by its protocol name or number.
Result<GwTrafficFault> ParseGwTrafficFault(std::string_view body);
// "configure" or "run".
Result<GwTrafficPhase> ParseGwTrafficPhase(std::string_view name);

struct CableChange {
  std::optional<bool> plugged;
  CableEnds ends = CableEnds::kBoth;
  // The record to report at `ends`: the given fields over the current record
  // of the first end chosen.
  std::optional<CableRecord> record;
};
// {"plugged", "end": "a" | "b" | "both", "record": {...}}.
Result<CableChange> ParseCableChange(std::string_view body, const CableState& current);
nlohmann::json CablesJson(const std::vector<CableState>& cables);

struct PortStatusChange {
  PortStatusMode mode = PortStatusMode::kNormal;
  std::string data;
};
// {"mode": "normal" | "empty" | "malformed", "data": "..."}.
Result<PortStatusChange> ParsePortStatusChange(std::string_view body);

// {"machine", "group": "239.81.67.85:19269", "interface", "source"}; the
// machine's port is announced.
Result<Announcement> ParseAnnouncement(std::string_view body, const Fleet& fleet);

nlohmann::json MachineListenersJson(const std::vector<MachineListener>& machines);
nlohmann::json JournalJson(const std::vector<JournalEntry>& entries);
// {"entries", "bytes", "memory_limit", "last_seq", "file", "file_error"}.
nlohmann::json JournalStatusJson(const JournalStatus& status);

}  // namespace qavo::yornsim
