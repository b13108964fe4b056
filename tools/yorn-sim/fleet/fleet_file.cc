/*
 * Turns the JSON text of a fleet into a FleetSpec and back. Reading runs from ReadFleetFile
 * through ParseFleetFile into one ReadValue overload per type, which takes the known keys through
 * an ObjectReader and closes with Finish; the result must then pass Validate. Writing runs the
 * other way, from FleetFileText through MachineJson and CableJson. Both directions spell out the
 * same keys and share kCableKindNames, so a key added to a reader must be added to its writer too,
 * or a written fleet no longer reads back the same.
 */
#include "yorn-sim/fleet/fleet_file.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "yorn-sim/fleet/json_reader.h"
#include "yorn-sim/model/hardware_tables.h"

namespace qavo::yornsim {

using nlohmann::json;

// The readers of the fleet's own types. They are members of the namespace,
// not of an unnamed one, so that the readers of json_reader.h find them.

// Hex bytes separated by colons ("02:5a:00:00:00:01"); "" for none.
static MacAddress ParseMac(const json& value, const std::string& where) {
  // Each step of the loop takes two digits and the colon after them, so "02:5A:ff" (8 characters)
  // is read at 0, 3 and 6. Empty text never enters the loop and gives an empty address.
  std::string text;
  ReadValue(value, where, text);
  MacAddress mac;
  for (size_t at = 0; at < text.size(); at += 3) {
    // Both characters are tested here because std::stoul alone would also take a sign, a space or
    // a 0x prefix. The cast matters: std::isxdigit is undefined for a negative char.
    bool hex = at + 1 < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) &&
               std::isxdigit(static_cast<unsigned char>(text[at + 1]));
    // A group either ends the text or is followed by a colon with more text behind it. In "02:00:"
    // the group at 3 has its colon at 5 but nothing at 6, so the trailing colon is refused.
    bool separated = at + 2 == text.size() || (at + 2 < text.size() && text[at + 2] == ':' && at + 3 < text.size());
    // The size is compared before the push, so the twentieth byte is still taken and a
    // twenty-first group is refused.
    if (!hex || !separated || mac.size() == kMaxMacBytes) {
      RefuseJson(where, fmt::format("is not a MAC address such as 02:00:00:00:00:01 (up to {} bytes)", kMaxMacBytes));
    }
    mac.push_back(static_cast<uint8_t>(std::stoul(text.substr(at, 2), nullptr, 16)));
  }
  return mac;
}

static void ReadValue(const json& value, const std::string& where, Versions& out) {
  // A missing key leaves the member as it was, here an empty string.
  ObjectReader reader(value, where);
  reader.Optional("yorn", out.yorn);
  reader.Optional("host_runtime", out.host_runtime);
  reader.Optional("gwsw", out.gwsw);
  reader.Optional("qcu_driver", out.qcu_driver);
  reader.Optional("qcum_sw", out.qcum_sw);
  reader.Optional("linux_kernel", out.linux_kernel);
  reader.Optional("hdf", out.hdf);
  reader.Optional("hdf_hash", out.hdf_hash);
  reader.Optional("qcuof_server", out.qcuof_server);
  reader.Finish();
}

// Leaves Finish to the caller, since the same object may hold keys that this function does not
// know, such as "hw_id" and "attributes". Calling Finish here would refuse them.
void ReadQcuDescription(ObjectReader& reader, QcuSpec& out) {
  reader.Optional("pci_id", out.pci_id);
  reader.Optional("zrda_id", out.zrda_id);
  reader.Optional("firmware_version", out.firmware_version);
  reader.Optional("online", out.online);
  reader.Optional("arch_name", out.arch_name);
  reader.Optional("arch_id", out.arch_id);
  reader.Optional("qcu_id_attr", out.qcu_id_attr);
  reader.Optional("num_tiles", out.num_tiles);
  reader.Optional("silicon_id", out.silicon_id);
}

static void ReadValue(const json& value, const std::string& where, QcuSpec& out) {
  ObjectReader reader(value, where);
  // The one member of a QCU without a usable default: Validate tells the QCUs of a machine apart
  // by it.
  reader.Required("hw_id", out.hw_id);
  ReadQcuDescription(reader, out);
  reader.Optional("attributes", out.attributes);
  reader.Finish();
}

void ReadValue(const json& value, const std::string& where, NicSpec& out) {
  ObjectReader reader(value, where);
  reader.Optional("id", out.id);
  reader.Required("name", out.name);
  reader.Optional("type", out.type);
  reader.Optional("address", out.address);
  reader.Optional("speed", out.speed);
  reader.Optional("driver", out.driver);
  reader.Optional("version", out.version);
  reader.Optional("businfo", out.businfo);
  // MacAddress is just an alias for a vector of bytes, so the raw member is fetched and handed to
  // ParseMac, which expects text and not a list of numbers.
  if (const json* mac = reader.Member("mac")) out.mac = ParseMac(*mac, reader.Where("mac"));
  reader.Optional("active", out.active);
  reader.Optional("rdma", out.rdma);
  // Stays unset when the key is missing, which differs from an empty list; MachineJson keeps the
  // two apart when writing.
  reader.Optional("pfc_classes", out.pfc_classes);
  reader.Finish();
}

// Like ReadQcuDescription, takes its keys from the caller's reader and leaves Finish to the
// caller.
void ReadMachineDescription(ObjectReader& reader, MachineSpec& out) {
  // Platform and discovery mode may be given by name or as a plain number. The callback answers
  // nullopt for an unknown name, which is refused, while a number such as 9 is taken even if no
  // name is declared for it.
  reader.NamedNumber("platform", out.platform, [](const std::string& name) { return PlatformByText(name); });
  reader.NamedNumber("discovery_mode", out.discovery_mode, [](const std::string& name) -> std::optional<int> {
    yorngrpc::DiscoveryMode mode;
    if (!yorngrpc::DiscoveryMode_Parse(name, &mode)) return std::nullopt;
    return mode;
  });
  reader.Optional("manufacturer", out.manufacturer);
  reader.Optional("board_serial_number", out.board_serial_number);
  reader.Optional("part_number", out.part_number);
  reader.Optional("versions", out.versions);
  reader.Optional("platform_attributes", out.platform_attributes);
  reader.Optional("clock_offset_seconds", out.clock_offset_seconds);
  reader.Optional("reset_stages", out.reset_stages);
  reader.Optional("traffic_delay_ms", out.traffic_delay_ms);
  reader.Optional("nics", out.nics);
}

static void ReadValue(const json& value, const std::string& where, MachineSpec& out) {
  ObjectReader reader(value, where);
  reader.Required("id", out.id);
  // The range is not checked while reading: 70000 is stored as it stands and refused later by
  // ValidateMachine.
  reader.Optional("port", out.port);
  ReadMachineDescription(reader, out);
  reader.Optional("qcus", out.qcus);
  reader.Finish();
}

void ReadValue(const json& value, const std::string& where, CableRecord& out) {
  ObjectReader reader(value, where);
  reader.Optional("type", out.type);
  reader.Optional("length", out.length);
  reader.Optional("serial_number", out.serial_number);
  reader.Optional("vendor", out.vendor);
  reader.Optional("part_number", out.part_number);
  reader.Optional("error_code", out.error_code);
  reader.Finish();
}

namespace {

// Used for both reading and writing, so each name must be unique. A new kind needs an entry here
// and a port range in PortsOf of fleet_spec.cc.
constexpr std::array<std::pair<CableKind, std::string_view>, 4> kCableKindNames = {{
    {CableKind::kQcuLink, "qcu_link"},
    {CableKind::kGateway, "gateway"},
    {CableKind::kSync, "sync"},
    {CableKind::kSwitch, "switch"},
}};

// The kind has to be known before an end is read, because it decides the form of "port": a name
// for a sync cable, an integer for the others. Whether a cage number suits the kind is left to
// Validate.
void ReadCableEnd(const json& value, const std::string& where, CableKind kind, CableEnd& out) {
  ObjectReader reader(value, where);
  reader.Required("machine", out.machine);
  if (kind == CableKind::kSync) {
    std::string name;
    reader.Required("port", name);
    std::optional<int> port = SyncPortByName(name);
    // Relies on RefuseJson not returning, as the next line dereferences `port`.
    if (!port) RefuseJson(reader.Where("port"), fmt::format("{} is not a sync port", name));
    out.port = *port;
  } else {
    reader.Required("port", out.port);
  }
  reader.Finish();
}

}  // namespace

static void ReadValue(const json& value, const std::string& where, CableSpec& out) {
  ObjectReader reader(value, where);
  std::string kind;
  // Read first, since both the ends a cable must have and the form of their ports depend on it.
  reader.Required("kind", kind);
  auto it = std::find_if(kCableKindNames.begin(), kCableKindNames.end(),
                         [&](const auto& entry) { return entry.second == kind; });
  if (it == kCableKindNames.end()) RefuseJson(reader.Where("kind"), fmt::format("{} is not a cable kind", kind));
  out.kind = it->first;
  bool switched = out.kind == CableKind::kSwitch;
  for (const char* key : {"a", "b"}) {
    const json* end = reader.Member(key);
    // The end a is wanted for every kind, b for all but a switch cable. A missing wanted end and a
    // present unwanted one are both refused, so `end` is not null when it is dereferenced below.
    bool wanted = key[0] == 'a' || !switched;
    if (end == nullptr && wanted) RefuseJson(where, fmt::format("has no {}", key));
    if (end != nullptr && !wanted) RefuseJson(reader.Where(key), "a switch cable has only the end a");
    if (wanted) ReadCableEnd(*end, reader.Where(key), out.kind, key[0] == 'a' ? out.a : out.b);
  }
  reader.Optional("record", out.record);
  reader.Finish();
}

namespace {

// Writing: every field, in the order of the format's description, so that a
// written fleet reads back the same.
using ordered_json = nlohmann::ordered_json;

// An empty name stands for a value without a declared name. Writing the number instead keeps it
// readable, as the readers take either form.
ordered_json NamedOrNumber(std::string_view name, int number) {
  if (name.empty()) return number;
  return std::string(name);
}

// fmt applies the format to each joined byte, so {0x02, 0x5a, 0xff} becomes "02:5a:ff". The digits
// come out in lower case however they were read, and an empty address gives "", which ParseMac
// takes back.
std::string MacText(const MacAddress& mac) { return fmt::format("{:02x}", fmt::join(mac, ":")); }

}  // namespace

ordered_json MachineJson(const MachineSpec& machine) {
  // Made an array explicitly so that a machine without QCUs is written with [] and not with null.
  ordered_json qcus = ordered_json::array();
  for (const QcuSpec& qcu : machine.qcus) {
    qcus.push_back({{"hw_id", qcu.hw_id},
                    {"pci_id", qcu.pci_id},
                    {"zrda_id", qcu.zrda_id},
                    {"firmware_version", qcu.firmware_version},
                    {"online", qcu.online},
                    {"arch_name", qcu.arch_name},
                    {"arch_id", qcu.arch_id},
                    {"qcu_id_attr", qcu.qcu_id_attr},
                    {"num_tiles", qcu.num_tiles},
                    {"silicon_id", qcu.silicon_id},
                    {"attributes", qcu.attributes}});
  }
  ordered_json nics = ordered_json::array();
  for (const NicSpec& nic : machine.nics) {
    ordered_json entry = {{"id", nic.id},           {"name", nic.name},       {"type", nic.type},
                          {"address", nic.address}, {"speed", nic.speed},     {"driver", nic.driver},
                          {"version", nic.version}, {"businfo", nic.businfo}, {"mac", MacText(nic.mac)},
                          {"active", nic.active},   {"rdma", nic.rdma}};
    // Left out when unset, because even an empty list would read back as a set value and make the
    // NIC compare unequal.
    if (nic.pfc_classes) entry["pfc_classes"] = *nic.pfc_classes;
    nics.push_back(std::move(entry));
  }
  const Versions& v = machine.versions;
  // Stays empty for a number outside the enum, so that NamedOrNumber writes the number.
  std::string_view mode_name =
      yorngrpc::DiscoveryMode_IsValid(machine.discovery_mode)
          ? yorngrpc::DiscoveryMode_Name(static_cast<yorngrpc::DiscoveryMode>(machine.discovery_mode))
          : std::string_view();
  return {{"id", machine.id},
          {"port", machine.port},
          {"platform", NamedOrNumber(PlatformText(machine.platform), machine.platform)},
          {"discovery_mode", NamedOrNumber(mode_name, machine.discovery_mode)},
          {"manufacturer", machine.manufacturer},
          {"board_serial_number", machine.board_serial_number},
          {"part_number", machine.part_number},
          {"versions",
           {{"yorn", v.yorn},
            {"host_runtime", v.host_runtime},
            {"gwsw", v.gwsw},
            {"qcu_driver", v.qcu_driver},
            {"qcum_sw", v.qcum_sw},
            {"linux_kernel", v.linux_kernel},
            {"hdf", v.hdf},
            {"hdf_hash", v.hdf_hash},
            {"qcuof_server", v.qcuof_server}}},
          {"platform_attributes", machine.platform_attributes},
          {"clock_offset_seconds", machine.clock_offset_seconds},
          {"reset_stages", machine.reset_stages},
          {"traffic_delay_ms", machine.traffic_delay_ms},
          {"qcus", std::move(qcus)},
          {"nics", std::move(nics)}};
}

namespace {

ordered_json CableJson(const CableSpec& cable) {
  ordered_json out = {{"kind", CableKindName(cable.kind)}, {"a", CableEndJson(cable, cable.a)}};
  // The reader refuses a switch cable with a "b", so the empty end is not written.
  if (cable.kind != CableKind::kSwitch) out["b"] = CableEndJson(cable, cable.b);
  out["record"] = CableRecordJson(cable.record);
  return out;
}

}  // namespace

// Gives an empty view for a value that is not in the table.
std::string_view CableKindName(CableKind kind) {
  for (const auto& [k, name] : kCableKindNames) {
    if (k == kind) return name;
  }
  return {};
}

// The counterpart of ReadCableEnd: the cable's kind, not the end itself, tells whether the port is
// written as a name or as a number.
nlohmann::ordered_json CableEndJson(const CableSpec& cable, const CableEnd& end) {
  if (cable.kind == CableKind::kSync) return {{"machine", end.machine}, {"port", SyncPortName(end.port)}};
  return {{"machine", end.machine}, {"port", end.port}};
}

nlohmann::ordered_json CableRecordJson(const CableRecord& record) {
  return {{"type", record.type},     {"length", record.length},           {"serial_number", record.serial_number},
          {"vendor", record.vendor}, {"part_number", record.part_number}, {"error_code", record.error_code}};
}

// Faults come from two stages. A port of "50051" already stops the reading, which names the JSON
// path; a port of 70000 reads well and fails in Validate, which names the machine. Both keys are
// optional, so an empty object gives an empty fleet.
Result<FleetSpec> ParseFleetFile(std::string_view text) {
  FleetSpec fleet;
  auto read = ReadJsonDocument(text, "fleet file", [&](const json& document) {
    ObjectReader reader(document, "fleet");
    reader.Optional("machines", fleet.machines);
    reader.Optional("cables", fleet.cables);
    reader.Finish();
  });
  if (!read) return Fail(read.error());
  if (auto valid = Validate(fleet); !valid) {
    // Validate knows nothing of files, so the prefix is added here, with its error kept as the
    // cause.
    return Fail(Error::Wrap(fmt::format("fleet file: {}", valid.error().message()), valid.error()));
  }
  return fleet;
}

Result<FleetSpec> ReadFleetFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return Fail(Error(fmt::format("cannot read fleet file {}", path.string())));
  std::stringstream text;
  text << in.rdbuf();
  auto fleet = ParseFleetFile(text.str());
  // ParseFleetFile sees only text, so the path is put in front here, giving for instance
  // "fleet.json: fleet file: machine m0 is listed twice".
  if (!fleet) return Fail(Error::Wrap(fmt::format("{}: {}", path.string(), fleet.error().message()), fleet.error()));
  return fleet;
}

// Does not validate: a fleet that breaks the rules of Validate is written all the same, but
// ParseFleetFile will not take it back. The strings must be UTF-8, as dump throws on others.
std::string FleetFileText(const FleetSpec& fleet) {
  ordered_json machines = ordered_json::array();
  for (const MachineSpec& machine : fleet.machines) machines.push_back(MachineJson(machine));
  ordered_json cables = ordered_json::array();
  for (const CableSpec& cable : fleet.cables) cables.push_back(CableJson(cable));
  ordered_json document = {{"machines", std::move(machines)}, {"cables", std::move(cables)}};
  return document.dump(2) + "\n";
}

}  // namespace qavo::yornsim
