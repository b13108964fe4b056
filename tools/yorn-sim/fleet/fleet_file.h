// The fleet file: a FleetSpec as a JSON document (the format is described in
// README.md). Reading is strict: an unknown key, a value of the wrong type or
// a fleet that fails Validate is an error naming where it was found.
//
// Thread-safety: pure functions.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "base/error/error.h"
#include "yorn-sim/fleet/fleet_spec.h"
#include "yorn-sim/fleet/json_reader.h"

namespace qavo::yornsim {

Result<FleetSpec> ParseFleetFile(std::string_view text);
Result<FleetSpec> ReadFleetFile(const std::filesystem::path& path);

// Readers of parts of the fleet file that the control endpoint takes too
// (see json_reader.h): a cable record, a NIC, and the members of a machine
// (all but "id", "port" and "qcus") and of a QCU (all but "hw_id" and
// "attributes") that describe it.
void ReadValue(const nlohmann::json& value, const std::string& where, CableRecord& out);
void ReadValue(const nlohmann::json& value, const std::string& where, NicSpec& out);
void ReadMachineDescription(ObjectReader& reader, MachineSpec& out);
void ReadQcuDescription(ObjectReader& reader, QcuSpec& out);

// The document of `fleet`, indented by two spaces and ending in a line break.
std::string FleetFileText(const FleetSpec& fleet);

// Parts of the document that the control endpoint reports too: a machine,
// a cable kind's name, one end of a cable and a cable record.
nlohmann::ordered_json MachineJson(const MachineSpec& machine);
std::string_view CableKindName(CableKind kind);
nlohmann::ordered_json CableEndJson(const CableSpec& cable, const CableEnd& end);
nlohmann::ordered_json CableRecordJson(const CableRecord& record);

}  // namespace qavo::yornsim
