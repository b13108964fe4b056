// The cable data of a machine's OSFP cages: the agent reads the
// identification memory of the cable in each of the ten cages and reports
// all of them as one JSON array, one object per cage. OsfpPortCableDataJSON
// is one such object as the controller reads it; from it come the cage's
// OSFP port, the cable's type and length, and the comparison of the two ends
// of one cable.
//
// The document is outside input: it is parsed strictly where its form is
// fixed ("present" must be a text, no top-level error member) and
// tolerantly elsewhere (keys in any letter case, unknown keys ignored, an
// unreadable cable type read as undefined).
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error/error.h"

namespace yorngrpc {
enum OSFPPort : int;  // yorn.proto
}  // namespace yorngrpc

namespace qavo::fabric {

enum class CableType : std::int32_t {
  CableTypeUndefined = 0,
  CableTypeCopper = 1,
  CableTypeOptical = 2,
};

// "Undefined", "Copper" or "Optical"; "?" for a value outside the three.
std::string_view CableTypeText(CableType type);

// The cable's attributes, the "model" member of a cage's record.
struct OsfpPortCableAttrsJSON {
  fabric::CableType cable_type = CableType::CableTypeUndefined;
  std::string transceiver_id;
  std::string media_interface_tech;
  std::string connector_type;
  std::string length_copper;
  std::string length_smf;
  std::string length_om5;
  std::string length_om4;
  std::string length_om3;
  std::string length_om2;
  std::string length_om1;
  // "0" when the agent could read the cable's memory.
  std::string error_code;

  friend bool operator==(const OsfpPortCableAttrsJSON&, const OsfpPortCableAttrsJSON&) = default;
};

// One cage's record.
struct OsfpPortCableDataJSON {
  std::string name;
  // Lower-cased, the agent's name of the cage (see OsfpPortID).
  std::string pretty_name;
  bool present = false;
  std::string functional;
  std::string manufacturer;
  OsfpPortCableAttrsJSON model;
  std::string serial_id;
  std::string part_number;
  // Never read from a document: set only on the placeholder records that
  // stand for the cages of an agent whose cable data could not be read.
  std::optional<qavo::Error> error;

  // The OSFP port the record's `pretty_name` names; "unknown port name %s"
  // for a name outside the agents' port-name table.
  Result<yorngrpc::OSFPPort> OsfpPortID() const;
  // The cable's type; the undefined type fails with "failed to get cable
  // type".
  Result<fabric::CableType> GetCableType() const;
  // The cable's length in metres, by its type's rule.
  Result<double> GetCableLength() const;
  // A copy without Name and PrettyName, the fields in which the two ends
  // of one cable differ.
  OsfpPortCableDataJSON Unnamed() const;
};

// Whether two records read the same cable memory: equal in every field
// that the document carries; Error is not compared.
bool SameCableData(const OsfpPortCableDataJSON& a, const OsfpPortCableDataJSON& b);

// Parses one cable-data document: a JSON array of cage records. Fails with
// "failed to parse cable length response" for a text that is not such an
// array, a record that is not an object, a member of the wrong JSON type
// ("present" must be a text holding true or false) and a record with an
// error member that is not null.
Result<std::vector<OsfpPortCableDataJSON>> ParseCableData(std::string_view document);

}  // namespace qavo::fabric
