/*
 * Turns the cabling of one machine into the JSON text that describes its cages. CageRecord builds
 * the object for one cage, which is returned alone by CageRecordText or gathered into an array by
 * CableDataDocument. An empty cage keeps the same keys as a plugged one, so readers find every
 * field either way.
 */
#include "yorn-sim/model/cable_data.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace qavo::yornsim {
namespace {

using ordered_json = nlohmann::ordered_json;

// Each of these keys appears for every cage, in this order, but only length_smf is ever given a
// value.
constexpr std::array<const char*, 6> kFibreLengthKeys = {"length_smf", "length_om5", "length_om4",
                                                         "length_om3", "length_om2", "length_om1"};

// The agents write "copper" for copper cables and "optic" for optical ones;
// any other type text is reported as it is.
std::string CableTypeText(const std::string& type) { return type == "optical" ? "optic" : type; }

// A null record means that nothing is plugged in. The ordered JSON type writes keys in the order
// they are assigned, so moving a line changes the output.
ordered_json CageRecord(const Cabling& cabling, size_t machine, int cage) {
  const CableRecord* record = cabling.CageRecord(machine, cage);
  bool copper = record != nullptr && record->type == "copper";
  bool optical = record != nullptr && record->type == "optical";
  // Blanks the value for an empty cage. Arguments are evaluated before the call, so those that
  // read the record still need their own null check.
  auto field = [&](const std::string& value) { return record == nullptr ? std::string() : value; };
  ordered_json model;
  model["cable_type"] = field(CableTypeText(record ? record->type : ""));
  model["tranceiver_id"] = field("OSFP");
  model["media_interface_tech"] = field(optical ? "850 nm VCSEL" : "copper cable unequalized");
  model["connector_type"] = field(optical ? "MPO 1x12" : "no separable connector");
  // The length goes to one key by cable type: a copper cable fills this one and leaves the fibre
  // keys empty, an optical one the reverse.
  model["length_copper"] = copper ? record->length : "";
  for (const char* key : kFibreLengthKeys) {
    model[key] = optical && std::string_view(key) == "length_smf" ? record->length : "";
  }
  model["error_code"] = field(record ? record->error_code : "");
  ordered_json out;
  out["name"] = fmt::format("osfp{}", cage);
  out["pretty_name"] = std::string(CagePrettyName(cage));
  // The flags are texts, not JSON booleans, and for an empty cage functional is an empty text
  // while present is "false".
  out["present"] = record == nullptr ? "false" : "true";
  out["functional"] = field("true");
  out["manufacturer"] = field(record ? record->vendor : "");
  out["model"] = std::move(model);
  out["serialnumber"] = field(record ? record->serial_number : "");
  out["partnumber"] = field(record ? record->part_number : "");
  return out;
}

}  // namespace

std::string CageRecordText(const Cabling& cabling, size_t machine, int cage) {
  return CageRecord(cabling, machine, cage).dump();
}

std::string CableDataDocument(const Cabling& cabling, size_t machine) {
  ordered_json document = ordered_json::array();
  // Cages are numbered from 1, so cage 1 is element 0 of the array and the last one, kCages, is
  // included.
  for (int cage = 1; cage <= kCages; ++cage) document.push_back(CageRecord(cabling, machine, cage));
  return document.dump();
}

}  // namespace qavo::yornsim
