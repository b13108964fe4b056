#include "fabric/cabling/osfp_cable_data.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/text/json_key.h"
#include "fabric/cabling/link_tables.h"
#include "yorn.pb.h"

namespace qavo::fabric {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kParseFailure = "failed to parse cable length response";

char AsciiLower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = AsciiLower(c);
  return lower;
}

// A member of a record: its key and how a JSON value is stored into it; a
// store that fails makes the document unreadable.
template <typename Record>
struct Member {
  std::string_view key;
  std::function<bool(const Json& value, Record& record)> store;
};

// A text member: null leaves it as it is, anything but a text fails.
template <typename Record>
Member<Record> TextMember(std::string_view key, std::string Record::* field) {
  return {key, [field](const Json& value, Record& record) {
            if (value.is_null()) return true;
            if (!value.is_string()) return false;
            record.*field = value.get<std::string>();
            return true;
          }};
}

// The cable type never fails: the quoted words copper and optic, in any
// letter case, name their types; every other value is undefined.
CableType ReadCableType(const Json& value) {
  if (!value.is_string()) return CableType::CableTypeUndefined;
  const std::string lower = AsciiLower(value.get<std::string>());
  if (lower == "copper") return CableType::CableTypeCopper;
  if (lower == "optic") return CableType::CableTypeOptical;
  return CableType::CableTypeUndefined;
}

const std::vector<Member<OsfpPortCableAttrsJSON>>& ModelMembers() {
  using Attrs = OsfpPortCableAttrsJSON;
  static const std::vector<Member<Attrs>> members = {
      {"cable_type",
       [](const Json& value, Attrs& attrs) {
         attrs.cable_type = ReadCableType(value);
         return true;
       }},
      TextMember<Attrs>("tranceiver_id", &Attrs::transceiver_id),
      TextMember<Attrs>("media_interface_tech", &Attrs::media_interface_tech),
      TextMember<Attrs>("connector_type", &Attrs::connector_type),
      TextMember<Attrs>("length_copper", &Attrs::length_copper),
      TextMember<Attrs>("length_smf", &Attrs::length_smf),
      TextMember<Attrs>("length_om5", &Attrs::length_om5),
      TextMember<Attrs>("length_om4", &Attrs::length_om4),
      TextMember<Attrs>("length_om3", &Attrs::length_om3),
      TextMember<Attrs>("length_om2", &Attrs::length_om2),
      TextMember<Attrs>("length_om1", &Attrs::length_om1),
      TextMember<Attrs>("error_code", &Attrs::error_code),
  };
  return members;
}

// Reads `object` into `record`: keys match members in any letter case,
// an exact key winning over one that matches only so; other keys are
// ignored. A null object leaves the record as it is.
template <typename Record>
bool ReadObject(const Json& object, const std::vector<Member<Record>>& members, Record& record) {
  if (object.is_null()) return true;
  if (!object.is_object()) return false;
  for (const bool exact : {false, true}) {
    for (const auto& [key, value] : object.items()) {
      for (const Member<Record>& member : members) {
        if ((key == member.key) != exact || !JsonKeyNames(key, member.key)) continue;
        if (!member.store(value, record)) return false;
        break;
      }
    }
  }
  return true;
}

const std::vector<Member<OsfpPortCableDataJSON>>& RecordMembers() {
  using Data = OsfpPortCableDataJSON;
  static const std::vector<Member<Data>> members = {
      TextMember<Data>("name", &Data::name),
      TextMember<Data>("pretty_name", &Data::pretty_name),
      {"present",
       [](const Json& value, Data& data) {
         // A text holding true or false; a bare boolean is refused.
         if (value.is_null()) return true;
         if (!value.is_string()) return false;
         const auto& text = value.get_ref<const std::string&>();
         if (text == "null") return true;  // a quoted null is null too
         if (text != "true" && text != "false") return false;
         data.present = text == "true";
         return true;
       }},
      TextMember<Data>("functional", &Data::functional),
      TextMember<Data>("manufacturer", &Data::manufacturer),
      {"model", [](const Json& value, Data& data) { return ReadObject(value, ModelMembers(), data.model); }},
      TextMember<Data>("serialnumber", &Data::serial_id),
      TextMember<Data>("partnumber", &Data::part_number),
      // The record's error is not part of the document: only its absence
      // (null) can be read.
      {"error", [](const Json& value, Data&) { return value.is_null(); }},
  };
  return members;
}

// A decimal number as the agents write lengths: optional sign, digits,
// optional fraction and exponent, or an infinity or NaN by name.
std::optional<double> ParseDecimal(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view CableTypeText(CableType type) {
  switch (type) {
    case CableType::CableTypeUndefined:
      return "Undefined";
    case CableType::CableTypeCopper:
      return "Copper";
    case CableType::CableTypeOptical:
      return "Optical";
  }
  return "?";
}

Result<yorngrpc::OSFPPort> OsfpPortCableDataJSON::OsfpPortID() const {
  const auto port = OsfpPortByAgentPortName(AsciiLower(pretty_name));
  if (!port) return Fail(qavo::Error(fmt::format("unknown port name {}", pretty_name)));
  return *port;
}

Result<CableType> OsfpPortCableDataJSON::GetCableType() const {
  if (model.cable_type == CableType::CableTypeUndefined) return Fail(qavo::Error("failed to get cable type"));
  return model.cable_type;
}

Result<double> OsfpPortCableDataJSON::GetCableLength() const {
  switch (model.cable_type) {
    case CableType::CableTypeCopper: {
      const std::optional<double> length = ParseDecimal(model.length_copper);
      if (!length)
        return Fail(qavo::Error(fmt::format("can't convert copper_length \"{}\" to float64", model.length_copper)));
      if (!(*length > 0)) return Fail(qavo::Error("copper_length > 0 required"));
      return *length;
    }
    case CableType::CableTypeOptical:
      for (const std::string* text : {&model.length_smf, &model.length_om1, &model.length_om2, &model.length_om3,
                                      &model.length_om4, &model.length_om5}) {
        const std::optional<double> length = ParseDecimal(*text);
        if (length && *length != 0) return *length;
      }
      return Fail(qavo::Error("optic length needs non-zero float"));
    case CableType::CableTypeUndefined:
      break;
  }
  return Fail(qavo::Error(fmt::format("cable_type \"{}\" unsupported", CableTypeText(model.cable_type))));
}

OsfpPortCableDataJSON OsfpPortCableDataJSON::Unnamed() const {
  OsfpPortCableDataJSON copy = *this;
  copy.name.clear();
  copy.pretty_name.clear();
  return copy;
}

bool SameCableData(const OsfpPortCableDataJSON& a, const OsfpPortCableDataJSON& b) {
  return a.name == b.name && a.pretty_name == b.pretty_name && a.present == b.present && a.functional == b.functional &&
         a.manufacturer == b.manufacturer && a.model == b.model && a.serial_id == b.serial_id &&
         a.part_number == b.part_number;
}

Result<std::vector<OsfpPortCableDataJSON>> ParseCableData(std::string_view document) {
  const Json parsed = Json::parse(document, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !(parsed.is_array() || parsed.is_null()))
    return Fail(qavo::Error(std::string(kParseFailure)));
  std::vector<OsfpPortCableDataJSON> records;
  records.reserve(parsed.size());
  for (const Json& element : parsed) {
    OsfpPortCableDataJSON record;
    if (!ReadObject(element, RecordMembers(), record)) return Fail(qavo::Error(std::string(kParseFailure)));
    records.push_back(std::move(record));
  }
  return records;
}

}  // namespace qavo::fabric
