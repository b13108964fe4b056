/*
 * Judges the cables a cluster should have by comparing the cable data read at both ends of a
 * connection. Descriptions are requested before the cable data is read and collected after it, so
 * the two waits overlap. InfosOf pairs descriptions with agents, SortCableData splits the table
 * into fake agents, agents with an unusable record and readable ports, and the loop in
 * TestCablingCluster draws its verdicts from that split. An unusable record fails a connection,
 * whereas a missing description or port ends the test with an error.
 */
#include "clustertest/checks/cluster_cabling_check.h"

#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/error/status_error.h"
#include "clustertest/checks/agent_infos_fetch.h"
#include "common.pb.h"
#include "fabric/cabling/expected_cabling.h"
#include "fabric/cabling/osfp_cable_data.h"
#include "fabric/cabling/osfp_port.h"
#include "schema/enum_text.h"

namespace qavo {
namespace {

using PortKey = std::pair<AgentID, yorngrpc::OSFPPort>;

// The cable data of every agent of the fabric core, by agent and cage.
struct ReadCableData {
  // None of a fake agent's records are read, so it has no entry in the two maps below.
  std::set<AgentID> fake_agents;
  // The first unusable record of an agent ends the reading of that agent.
  std::map<AgentID, Error> agent_errors;
  // Ports read before an agent's first unusable record stay here, but AgentErrorsText is consulted
  // first, so they decide no verdict.
  std::map<PortKey, std::shared_ptr<const fabric::OsfpPortCableDataJSON>> ports;
};

using InfosByAgent = std::map<AgentID, Result<yorngrpc::InfoReply>>;

// The descriptions of the agents of `table`: those `fetch` asked of
// `asked`, and those of agents registered since, asked now.
InfosByAgent InfosOf(const Context& ctx, const Yorn& yorn, const AgentIDs& asked, AgentInfosFetch& fetch,
                     const CableDataTable& table) {
  InfosByAgent infos;
  std::vector<Result<yorngrpc::InfoReply>> fetched = fetch.Collect();
  // Collect() answers in the order asked, so fetched[i] belongs to asked[i]; this must be the same
  // list the fetch was made from.
  for (std::size_t i = 0; i < asked.size(); ++i) infos.emplace(asked[i], std::move(fetched[i]));
  AgentIDs late;
  for (const auto& entry : table) {
    // With a and b asked and a, b and c in the table, c alone is late. SortCableData looks agents
    // up with at(), which throws on a missing key, so no agent of the table may be left out.
    if (!infos.contains(entry.first)) late.push_back(entry.first);
  }
  std::vector<Result<yorngrpc::InfoReply>> late_infos = FetchAgentInfos(ctx, yorn, late);
  for (std::size_t i = 0; i < late.size(); ++i) infos.emplace(late[i], std::move(late_infos[i]));
  return infos;
}

Result<ReadCableData> SortCableData(const InfosByAgent& infos, CableDataTable table) {
  ReadCableData data;
  for (auto& [id, entries] : table) {
    const Result<yorngrpc::InfoReply>& info = infos.at(id);
    // Without a description nobody can tell whether the agent is fake, so the whole test ends
    // here.
    if (!info) return Fail(FailedToGetInfo(id));
    if (info->discovery_mode() == yorngrpc::DM_FAKE) {
      data.fake_agents.insert(id);
      continue;
    }
    for (fabric::OsfpPortCableDataJSON& entry : entries) {
      if (entry.error) {
        data.agent_errors.emplace(id, *entry.error);
        break;
      }
      Result<yorngrpc::OSFPPort> port = entry.OsfpPortID();
      if (!port) {
        data.agent_errors.emplace(id, port.error());
        break;
      }
      // The port was worked out above, before the move empties the entry. A second record for the
      // same cage replaces the first.
      data.ports[{id, *port}] = std::make_shared<const fabric::OsfpPortCableDataJSON>(std::move(entry));
    }
  }
  return data;
}

// An empty text means that neither end's agent had an unusable record; the caller takes it as
// leave to go on to the ports.
std::string AgentErrorsText(const ReadCableData& data, const fabric::OsfpConnection& connection) {
  std::string text;
  for (const fabric::OsfpPort* end : {&connection.x, &connection.y}) {
    const auto err = data.agent_errors.find(end->agent_id);
    if (err == data.agent_errors.end()) continue;
    if (!text.empty()) text += ", ";
    text += end->agent_id.String() + ": " + StatusErrorText(err->second);
  }
  return text;
}

// Reached only for agents that are neither fake nor in agent_errors, so a miss means the agent's
// data was readable but lacked this cage.
Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> FindPort(const ReadCableData& data,
                                                                      const fabric::OsfpPort& port) {
  const auto entry = data.ports.find({port.agent_id, port.port_id});
  if (entry == data.ports.end()) {
    return Fail(Error("couldnt find port " + EnumText(port.port_id) + " for agent " + port.agent_id.String()));
  }
  return entry->second;
}

bool ContainsAll(const std::string& text, std::initializer_list<std::string_view> parts) {
  return std::ranges::all_of(parts, [&](std::string_view part) { return text.find(part) != std::string::npos; });
}

}  // namespace

Result<CablingTestResult> TestCablingCluster(const Context& ctx, Yorn& yorn, const fabric::Cluster& cluster) {
  // Every agent is asked for its description while its cable data is read.
  const AgentIDs asked = yorn.ListAgents();
  // Must precede the blocking read below, or the two waits would add up. The early returns leave
  // the fetch uncollected, and its destruction then cancels the calls still under way.
  AgentInfosFetch fetch(ctx, yorn, asked);
  CableDataResult cable_data = yorn.GetPortStatusJSONParsedNoFail(ctx);
  if (cable_data.error) {
    const std::string text = StatusErrorText(*cable_data.error);
    // Both parts are needed: a refused connection whose text does not mention get_port_status is
    // returned as an error instead.
    if (ContainsAll(text, {"Connection refused", "get_port_status"})) {
      return CablingTestResult{.failures = {"failed to connect to bmc: " + text}, .passes = {}, .skip_reason = {}};
    }
    return Fail(*cable_data.error);
  }
  const InfosByAgent infos = InfosOf(ctx, yorn, asked, fetch, cable_data.table);
  Result<ReadCableData> data = SortCableData(infos, std::move(cable_data.table));
  if (!data) return Fail(data.error());

  CablingTestResult result;
  for (fabric::OsfpConnection& connection : fabric::ListExpectedOsfpConnections(cluster)) {
    // One fake end is enough. This must come before FindPort, which would find no port for a fake
    // agent and end the test.
    if (data->fake_agents.contains(connection.x.agent_id) || data->fake_agents.contains(connection.y.agent_id)) {
      result.passes.push_back("skipping connection verification in fake-mode");
      continue;
    }
    if (std::string errors = AgentErrorsText(*data, connection); !errors.empty()) {
      result.failures.push_back(std::move(errors));
      continue;
    }
    Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> x = FindPort(*data, connection.x);
    if (!x) return Fail(x.error());
    Result<std::shared_ptr<const fabric::OsfpPortCableDataJSON>> y = FindPort(*data, connection.y);
    if (!y) return Fail(y.error());
    // Both ends are examined before either is compared, x first, so x is the one named when both
    // are optical.
    for (const auto& [end, entry] : {std::pair{&connection.x, *x}, std::pair{&connection.y, *y}}) {
      if (entry->model.cable_type != fabric::CableType::CableTypeOptical) continue;
      // Optical cables cannot be checked yet, nor, from here on, any other.
      std::string reason =
          end->agent_id.String() + ": " + EnumText(end->port_id) + ": optical cables currently not supported";
      // Failures already found still count: a faulty cable is not hidden by
      // an optical one after it.
      if (result.failures.empty()) result = CablingTestResult{};
      // By now three passes without a failure have been dropped, while three passes and one
      // failure are still in the result.
      result.skip_reason = std::move(reason);
      return result;
    }
    // Verify() takes no arguments: it relies on the data of both ends having been stored in the
    // connection first.
    connection.x.UpdateEEPROMDataCache(*x);
    connection.y.UpdateEEPROMDataCache(*y);
    auto [passed, text] = connection.Verify();
    (passed ? result.passes : result.failures).push_back(std::move(text));
  }
  return result;
}

}  // namespace qavo
