/*
 * Finds the cables between agents by matching the records that their cages report: two cages with
 * the same record are the two ends of one cable. AgentsPortData turns the cable table into one
 * port map per agent and refuses records that it cannot place. AddAllConnections then groups the
 * present cages by record and connects each group of exactly two. The groups point into the
 * records of the data passed in and last only for that call.
 */
#include "discovery/cabling_graph.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include "fabric/cabling/osfp_port.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo::discovery {
namespace {

using fabric::OsfpPortCableDataJSON;

// Cable keys: records equal in every field but the cage names are one
// cable's two ends.
struct CableKeyHash {
  // Equal records must hash alike, so only fields that SameCableData compares may enter here,
  // never the cage name. Records that differ elsewhere may collide; CableKeyEqual separates them.
  // The shifts keep equal texts in two fields from cancelling out.
  std::size_t operator()(const OsfpPortCableDataJSON* record) const {
    const std::hash<std::string> hash;
    return hash(record->serial_id) ^ (hash(record->part_number) << 1) ^ (hash(record->manufacturer) << 2) ^
           (hash(record->model.length_copper) << 3);
  }
};

struct CableKeyEqual {
  // Compares the records, not the pointers: the two ends of a cable are separate objects.
  bool operator()(const OsfpPortCableDataJSON* a, const OsfpPortCableDataJSON* b) const {
    return fabric::SameCableData(*a, *b);
  }
};

// Whether a present cable can be part of the graph: a copper cable whose
// record passes the cage check.
Result<void> CheckCable(const AgentID& agent, yorngrpc::OSFPPort port,
                        const std::shared_ptr<const OsfpPortCableDataJSON>& record) {
  // The cage takes the record first, so that the messages below can describe it and Verify has
  // data to check.
  fabric::OsfpPort cage(agent, port);
  cage.UpdateEEPROMDataCache(record);
  switch (record->model.cable_type) {
    case fabric::CableType::CableTypeUndefined:
      return Fail(Error(fmt::format("cable type cannot be determined: {}", cage.String())));
    case fabric::CableType::CableTypeCopper:
      break;
    default:
      return Fail(Error(fmt::format("only copper cables are currently supported: {}", cage.String())));
  }
  if (!cage.Verify()) return Fail(Error(fmt::format("port verify failed: {}", cage.String())));
  return {};
}

}  // namespace

Result<std::vector<AgentPortData>> GetAllAgentsPortData(const Context& ctx, Yorn& yorn) {
  // An error discards the whole table, even if some agents answered.
  CableDataResult cables = yorn.GetPortStatusJSONParsed(ctx);
  if (cables.error) return Fail(*cables.error);
  return AgentsPortData(cables.table);
}

Result<std::vector<AgentPortData>> AgentsPortData(const CableDataTable& cables) {
  std::vector<AgentPortData> data;
  data.reserve(cables.size());
  for (const auto& [agent, records] : cables) {
    AgentPortData entry{.agent = agent, .ports = {}};
    for (const OsfpPortCableDataJSON& record : records) {
      if (record.error) return Fail(*record.error);
      Result<yorngrpc::OSFPPort> port = record.OsfpPortID();
      if (!port) return Fail(port.error());
      const bool added =
          entry.ports.emplace(*port, std::make_shared<const OsfpPortCableDataJSON>(record.Unnamed())).second;
      // emplace keeps the first record and reports false for a second one on the same port, which
      // would otherwise be lost silently.
      if (!added) return Fail(Error("duplicate port keys when parsing cable length response"));
    }
    data.push_back(std::move(entry));
  }
  return data;
}

void AgentOSFPGraph::AddAllAgents(const std::vector<AgentPortData>& data) {
  for (const AgentPortData& entry : data) agents_.push_back(entry.agent);
}

Result<void> AgentOSFPGraph::AddAllConnections(const std::vector<AgentPortData>& data, bool add_mirrored) {
  // The cages of each cable key, keys in the order they were first met.
  std::unordered_map<const OsfpPortCableDataJSON*, std::vector<CablePort>, CableKeyHash, CableKeyEqual> ends;
  std::vector<const OsfpPortCableDataJSON*> keys;
  for (const AgentPortData& entry : data) {
    for (const auto& [port, record] : entry.ports) {
      // Comes before the check, so that whatever an empty cage's record says cannot fail the
      // graph.
      if (!record->present) continue;
      // Connections are added only after every record has passed, so a failure here leaves the
      // graph's connections as they were.
      if (auto usable = CheckCable(entry.agent, port, record); !usable) return usable;
      // The first record met becomes the key, and an equal one from another cage finds it. Cage 1
      // of d0-m0 followed by cage 5 of d1-m0 gives one key with two ends.
      auto [found, added] = ends.try_emplace(record.get());
      if (added) keys.push_back(record.get());
      found->second.push_back(CablePort{entry.agent, port});
    }
  }
  for (const OsfpPortCableDataJSON* key : keys) {
    const std::vector<CablePort>& cable = ends.at(key);
    // One end alone, or three and more sharing a record, make no cable.
    if (cable.size() == 2) AddConnection(cable[0], cable[1], add_mirrored);
  }
  return {};
}

void AgentOSFPGraph::AddConnection(const CablePort& x, const CablePort& y, bool add_mirrored) {
  // A port holds one connection; adding another for the same port replaces it.
  connections_.insert_or_assign(x, y);
  if (add_mirrored) connections_.insert_or_assign(y, x);
}

// Without mirroring only the end that was met first is a key, so asking from the other end gives
// nothing.
std::optional<CablePort> AgentOSFPGraph::ConnectionOf(const CablePort& port) const {
  const auto found = connections_.find(port);
  if (found == connections_.end()) return std::nullopt;
  return found->second;
}

}  // namespace qavo::discovery
