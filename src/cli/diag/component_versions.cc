/*
 * Collects the component versions of each agent from two gRPC replies and prints them, with the
 * server's and the client's own versions, as JSON or as text tables. NewComponentVersionsInAgent
 * merges an agent's info reply with its gateway status, which GwStatusForAgent picks out of the
 * reply for all agents. Either source may be missing; the gaps then show as null or empty values
 * in the JSON and as blank cells in the tables.
 */
#include "cli/diag/component_versions.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/text/json_writer.h"
#include "qavodiag.pb.h"
#include "schema/plain_json.h"
#include "yorn.pb.h"

namespace qavo::cli {

namespace {

// Applies to the agent table only; the short server and client table keeps its default.
constexpr std::size_t kVersionsMaxCharsPerRow = 200;

// A description as its record, or null when absent.
template <typename Description>
Result<void> WriteOptional(JsonWriter& writer, const std::optional<Description>& description) {
  // The caller has already written the key, so a value must follow even when there is no
  // description.
  if (!description) {
    writer.Null();
    return {};
  }
  return WritePlainJson(writer, *description);
}

// A map keyed by QCU number, keys sorted as texts.
template <typename Value, typename WriteValue>
void WriteNumberKeyedMap(JsonWriter& writer, const std::map<std::uint32_t, Value>& map, WriteValue write_value) {
  // The map runs in numeric order, but the output is ordered as text, so "10" comes before "2".
  // The entries point into `map` rather than copying its values.
  std::vector<std::pair<std::string, const Value*>> entries;
  for (const auto& [key, value] : map) entries.emplace_back(std::to_string(key), &value);
  std::ranges::sort(entries, {}, &std::pair<std::string, const Value*>::first);
  writer.BeginObject();
  for (const auto& [key, value] : entries) {
    writer.Key(key);
    write_value(*value);
  }
  writer.EndObject();
}

// On failure this returns with the JSON object still open, so the caller must drop what the writer
// holds, as AllVersionsJson does.
Result<void> WriteAgentVersions(JsonWriter& writer, const ComponentVersionsInAgent& versions) {
  writer.BeginObject();
  writer.Key("yorn");
  writer.String(versions.yorn_version);
  writer.Key("hdf");
  if (Result<void> written = WriteOptional(writer, versions.hdf); !written) return written;
  writer.Key("qcuof");
  if (Result<void> written = WriteOptional(writer, versions.qcuof); !written) return written;
  writer.Key("qcum");
  writer.String(versions.qcum);
  writer.Key("spb");
  WriteNumberKeyedMap(writer, versions.spb, [&writer](std::uint32_t version) { writer.Uint(version); });
  writer.Key("qcufirmware");
  WriteNumberKeyedMap(writer, versions.qcu_firmware,
                      [&writer](const std::string& firmware) { writer.String(firmware); });
  writer.EndObject();
  return {};
}

}  // namespace

std::string ComponentVersionsInAgent::QcuFirmwareVersion(std::uint32_t i) const {
  const auto found = qcu_firmware.find(i);
  // QCU 3 with firmware "1.2" gives "3/1.2"; a number that is not in the map gives an empty text,
  // which leaves its table cell blank.
  return found == qcu_firmware.end() ? "" : fmt::format("{}/{}", i, found->second);
}

std::string ComponentVersionsInAgent::SpbVersion(std::uint32_t i) const {
  const auto found = spb.find(i);
  return found == spb.end() ? "" : fmt::format("{}/{}", i, found->second);
}

// An agent with 2 SPB entries and 8 QCU entries takes 8 rows, and the shorter column runs out into
// blank cells.
std::size_t ComponentVersionsInAgent::MaxPrintLines() const { return std::max(spb.size(), qcu_firmware.size()); }

// Both pointers may be null, independently of each other; the fields of a missing reply keep their
// defaults.
ComponentVersionsInAgent NewComponentVersionsInAgent(const yorngrpc::InfoReply* info,
                                                     const yorngrpc::GatewayStatusReply* gateway) {
  ComponentVersionsInAgent versions;
  if (info != nullptr) {
    versions.yorn_version = info->yorn_version();
    // The has_ checks keep an absent description apart from an empty one: an absent one stays
    // unset and becomes null in the JSON.
    if (info->has_hdf()) versions.hdf = info->hdf();
    if (info->has_qcuof()) versions.qcuof = info->qcuof();
    versions.qcum = info->qcum_sw_version();
    // If a hardware id is repeated, the last firmware version wins.
    for (const auto& qcu : info->qcus())
      versions.qcu_firmware.insert_or_assign(qcu.qcu_hw_id(), qcu.firmware_version());
  }
  if (gateway != nullptr) {
    for (const auto& [qcu, bridge] : gateway->spbs().qcus()) versions.spb.emplace(qcu, bridge.version());
  }
  return versions;
}

const yorngrpc::GatewayStatusReply* GwStatusForAgent(std::string_view agent_id,
                                                     const yorngrpc::DiagGetGatewayStatusReply& reply) {
  for (const auto& agent : reply.agents()) {
    // The first entry with this id decides. Null stands both for an agent without a status and,
    // below, for an unknown agent, and NewComponentVersionsInAgent accepts it. Otherwise the
    // pointer refers into `reply`, which must stay alive while it is used.
    if (agent.agent_id() == agent_id) return agent.has_gateway_status() ? &agent.gateway_status() : nullptr;
  }
  return nullptr;
}

Result<std::string> AllVersionsJson(const AgentComponentVersions& agents, const std::string& server_version,
                                    const std::string& cli_version) {
  // Sorting pointers leaves the caller's list untouched and avoids copying the version records.
  // The JSON is therefore ordered by agent id, while the tables keep the order given.
  std::vector<const std::pair<std::string, ComponentVersionsInAgent>*> sorted;
  for (const auto& agent : agents) sorted.push_back(&agent);
  std::ranges::stable_sort(sorted, {}, [](const auto* agent) { return agent->first; });
  JsonWriter writer = JsonWriter::Indented("  ");
  writer.BeginObject();
  writer.Key("agent_component_versions");
  writer.BeginObject();
  for (const auto* agent : sorted) {
    writer.Key(agent->first);
    // One record that cannot be written fails the whole call, so no partial JSON is returned.
    if (Result<void> written = WriteAgentVersions(writer, agent->second); !written) return Fail(written.error());
  }
  writer.EndObject();
  writer.Key("server_version");
  writer.String(server_version);
  writer.Key("client_version");
  writer.String(cli_version);
  writer.EndObject();
  return std::move(writer).Take();
}

std::string AllVersionsTables(const AgentComponentVersions& agents, const std::string& server_version,
                              const std::string& cli_version) {
  PrettyTable table;
  table.max_chars_per_row = kVersionsMaxCharsPerRow;
  table.AddHeader({"Agent", "Agent Version", "QCUoF Server", "QCU/Firmware", "HDF Version", "HDF Hash", "SPB/Version",
                   "QCU-M SW Version"});
  table.AddSeparator();
  for (const auto& [agent_id, versions] : agents) {
    for (std::uint32_t i = 0; i < versions.MaxPrintLines(); ++i) {
      // Only an agent's first row carries its id and the values it has once; the later rows fill
      // just the two per-QCU columns.
      if (i == 0) {
        // An empty message stands in for a missing description, so version and hash print as
        // blanks.
        const yorngrpc::HDFDescription hdf = versions.hdf.value_or(yorngrpc::HDFDescription());
        table.AddRow({agent_id, versions.yorn_version, versions.qcuof ? versions.qcuof->server_version() : "",
                      versions.QcuFirmwareVersion(0), hdf.version(), hdf.hash(), versions.SpbVersion(0),
                      versions.qcum});
      } else {
        table.AddRow({"", "", "", versions.QcuFirmwareVersion(i), "", "", versions.SpbVersion(i), ""});
      }
    }
    // Closes the agent's block, so that its continuation rows without an id are not read as the
    // next agent's.
    table.AddSeparator();
  }
  PrettyTable qavo;
  qavo.AddHeader({"QAVO", "Version"});
  qavo.AddSeparator();
  qavo.AddRow({"Server", server_version});
  qavo.AddRow({"Client", cli_version});
  qavo.AddSeparator();
  return table.Render() + "\n\n" + qavo.Render() + "\n";
}

}  // namespace qavo::cli
