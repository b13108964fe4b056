// Queries of the agents of a partition or a cluster.

#include "yorn/fabric_core.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/started_map.h"
#include "base/async/started_map_then.h"
#include "common.pb.h"
#include "yorn.pb.h"

namespace qavo {
namespace {

// A partition's agents with their QCUs' hardware ids, each agent looked up
// once, in the order of the grouping.
struct AgentQcus {
  AgentPtr agent;
  std::vector<std::uint32_t> hw_ids;

  // Agents may report QCUs outside the partition; callers use this to drop them from the replies.
  bool Holds(std::uint32_t hw_id) const { return std::ranges::find(hw_ids, hw_id) != hw_ids.end(); }
};

// The first unknown agent ends the lookup with its error, so callers send no request unless every
// agent of the partition is known.
Result<std::vector<AgentQcus>> PartitionAgentQcus(const Yorn& yorn, const fabric::Partition& partition) {
  std::vector<AgentQcus> agents;
  for (auto& [id, hw_ids] : partition.GetQcusByAgent()) {
    Result<AgentPtr> agent = yorn.GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    agents.push_back({std::move(*agent), std::move(hw_ids)});
  }
  return agents;
}

// Asks each agent once with `start` (agent, context, completion), all at
// once; the replies in the agents' order, or the first error (which cancels
// the other calls).
template <typename Reply, typename Start>
Result<std::vector<Reply>> AskEachAgent(const Context& ctx, const std::vector<AgentQcus>& agents, Start start) {
  // The lambda refers to start, which lives only in this call. The callback forms further down
  // return before their replies arrive, so they capture nothing from their own frame by reference.
  return StartedAll<Reply>(ctx, agents,
                           [&start](const Context& call_ctx, const AgentQcus& each, Completion<Reply> done) {
                             start(*each.agent, call_ctx, std::move(done));
                           });
}

// Asks `agent` for the attributes of every QCU it has.
void AskQcuAttributes(Agent& agent, const Context& ctx, Completion<yorngrpc::QcuAttributesReply> done) {
  // The empty braces name no QCU, so the narrowing to the partition is left to
  // PartitionAttributeTables.
  agent.AsyncGetQCUAttributes(ctx, {}, std::move(done));
}

// One attribute table per QCU of the partition, from its agents' replies
// in the agents' order.
std::vector<std::map<std::string, std::string>> PartitionAttributeTables(
    const std::vector<AgentQcus>& agents, const std::vector<yorngrpc::QcuAttributesReply>& replies) {
  std::vector<std::map<std::string, std::string>> tables;
  // Index i pairs an agent with its reply, so both vectors must have the same length and order.
  for (std::size_t i = 0; i < agents.size(); ++i) {
    for (const auto& [hw_id, qcu] : replies[i].qcu_attributes()) {
      // For an agent holding ids 0 and 2 whose reply lists 0 to 3, two tables are added. An id
      // that the reply lacks adds none, so there can be fewer tables than QCUs in the partition.
      if (agents[i].Holds(hw_id)) tables.emplace_back(qcu.attributes().begin(), qcu.attributes().end());
    }
  }
  return tables;
}

// The first active IPv4 RDMA NIC's address; empty when there is none.
std::string RnicAddress(const yorngrpc::NetInterfaceStatusReply& reply) {
  for (const yorngrpc::NetworkInterfaceDescription& nic : reply.network_interfaces()) {
    if (nic.is_active() && nic.is_rnic() && nic.type() == "ipv4") return nic.address();
  }
  // Finding no such NIC is not an error: StartGetPartitionRnics still stores an entry for the
  // agent, with this empty address.
  return "";
}

}  // namespace

// Looks up the agents, asks them all for their QCUs and keeps the partition's own. An unknown
// agent or one failed call fails the whole query, with no partial list.
Result<std::vector<yorngrpc::QCUStatus>> FabricCore::GetPartitionQCUStatus(const Context& ctx,
                                                                           const fabric::Partition& partition) {
  Result<std::vector<AgentQcus>> agents = PartitionAgentQcus(*this, partition);
  if (!agents) return Fail(agents.error());
  Result<std::vector<yorngrpc::QCUStatusReply>> replies = AskEachAgent<yorngrpc::QCUStatusReply>(
      ctx, *agents, [](Agent& agent, const Context& call_ctx, Completion<yorngrpc::QCUStatusReply> done) {
        agent.AsyncGetQCUStatus(call_ctx, std::move(done));
      });
  if (!replies) return Fail(replies.error());
  std::vector<yorngrpc::QCUStatus> statuses;
  // The statuses come out grouped by agent, and within an agent in the order of its reply.
  for (std::size_t i = 0; i < agents->size(); ++i) {
    for (const yorngrpc::QCUStatus& status : (*replies)[i].qcus()) {
      if ((*agents)[i].Holds(status.qcu_hw_id())) statuses.push_back(status);
    }
  }
  return statuses;
}

// The blocking counterpart of StartGetPartitionQCUAttributes; both use the same request and the
// same table builder, so change those helpers to keep the results alike.
Result<std::vector<std::map<std::string, std::string>>> FabricCore::GetPartitionQCUAttributes(
    const Context& ctx, const fabric::Partition& partition) {
  Result<std::vector<AgentQcus>> agents = PartitionAgentQcus(*this, partition);
  if (!agents) return Fail(agents.error());
  Result<std::vector<yorngrpc::QcuAttributesReply>> replies =
      AskEachAgent<yorngrpc::QcuAttributesReply>(ctx, *agents, AskQcuAttributes);
  if (!replies) return Fail(replies.error());
  return PartitionAttributeTables(*agents, *replies);
}

void FabricCore::StartGetPartitionQCUAttributes(const Context& ctx, const fabric::Partition& partition,
                                                Completion<std::vector<std::map<std::string, std::string>>> done) {
  Result<std::vector<AgentQcus>> agents = PartitionAgentQcus(*this, partition);
  // When the lookup fails, done runs inside this call, before the function returns.
  if (!agents) return done(Fail(agents.error()));
  // The replies arrive after this function may have returned, and the completion still needs the
  // hardware ids to filter them. Shared ownership keeps the list alive until then; partition
  // itself is not used after the lookup.
  auto asked = std::make_shared<const std::vector<AgentQcus>>(std::move(*agents));
  StartedAllThen<yorngrpc::QcuAttributesReply>(
      ctx, *asked,
      [](const Context& call_ctx, const AgentQcus& each, Completion<yorngrpc::QcuAttributesReply> replied) {
        AskQcuAttributes(*each.agent, call_ctx, std::move(replied));
      },
      Completion<std::vector<yorngrpc::QcuAttributesReply>>(
          [asked, done = std::move(done)](Result<std::vector<yorngrpc::QcuAttributesReply>> replies) {
            if (!replies) return done(Fail(replies.error()));
            done(PartitionAttributeTables(*asked, *replies));
          }));
}

// Waits for the callback form, which is why the lambda may capture the arguments by reference.
Result<RnicAddresses> FabricCore::GetPartitionRnics(const Context& ctx, const fabric::Partition& partition) {
  return Await<RnicAddresses>(
      [&](Completion<RnicAddresses> done) { StartGetPartitionRnics(ctx, partition, std::move(done)); });
}

void FabricCore::StartGetPartitionRnics(const Context& ctx, const fabric::Partition& partition,
                                        Completion<RnicAddresses> done) {
  // An agent with QCUs in several segments is asked once.
  AgentIDs ids;
  // The first appearance of each id sets its place: a, b, a becomes a, b. The same list later
  // labels the replies, so it must not be reordered after the lookup.
  for (const AgentID& id : partition.GetAgentIDs()) {
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
  }
  Result<std::vector<AgentPtr>> agents = LookUpAll(ids);
  if (!agents) return done(Fail(agents.error()));
  StartedAllThen<yorngrpc::NetInterfaceStatusReply>(
      ctx, std::move(*agents),
      [](const Context& call_ctx, const AgentPtr& agent, Completion<yorngrpc::NetInterfaceStatusReply> asked) {
        agent->AsyncGetNetInterfaceStatus(call_ctx, std::move(asked));
      },
      Completion<std::vector<yorngrpc::NetInterfaceStatusReply>>(
          [ids = std::move(ids),
           done = std::move(done)](Result<std::vector<yorngrpc::NetInterfaceStatusReply>> replies) {
            // One agent's failure fails the whole query; no addresses from the others are passed
            // on.
            if (!replies) return done(Fail(replies.error()));
            RnicAddresses addresses;
            // Reply i belongs to ids[i] because LookUpAll returned the agents in the order of ids.
            // The ids are distinct by now, so emplace drops none.
            for (std::size_t i = 0; i < ids.size(); ++i) addresses.emplace(ids[i], RnicAddress((*replies)[i]));
            done(std::move(addresses));
          }));
}

Result<AgentDetailTable> FabricCore::GetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition) {
  return Await<AgentDetailTable>(
      [&](Completion<AgentDetailTable> done) { StartGetPartitionAgentDetail(ctx, partition, std::move(done)); });
}

void FabricCore::StartGetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition,
                                              Completion<AgentDetailTable> done) {
  // The ids are passed on as the partition gives them, without the removal of repeats done for the
  // RNIC query.
  StartGetAgentDetailByIDs(ctx, partition.GetAgentIDs(), std::move(done));
}

Result<AgentDetailTable> FabricCore::GetClusterAgentDetail(const Context& ctx, const fabric::Cluster& cluster) {
  // Shares the partition query's path and differs only in where the ids come from.
  return Await<AgentDetailTable>([&](Completion<AgentDetailTable> done) {
    StartGetAgentDetailByIDs(ctx, cluster.GetAgentIDs(), std::move(done));
  });
}

// Gives one agent per id, in the same order, or the first lookup error and no agents. Callers rely
// on this to match replies to ids by index.
Result<std::vector<AgentPtr>> FabricCore::LookUpAll(const AgentIDs& ids) const {
  std::vector<AgentPtr> agents;
  agents.reserve(ids.size());
  for (const AgentID& id : ids) {
    Result<AgentPtr> agent = GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    agents.push_back(std::move(*agent));
  }
  return agents;
}

// Handles two kinds of failure differently. An unknown id fails the whole request through done,
// before any agent is asked, while an agent whose call fails only gets an error in its own row.
void FabricCore::StartGetAgentDetailByIDs(const Context& ctx, const AgentIDs& ids, Completion<AgentDetailTable> done) {
  Result<std::vector<AgentPtr>> agents = LookUpAll(ids);
  if (!agents) return done(Fail(agents.error()));
  StartedMapThen<yorngrpc::InfoReply>(
      std::move(*agents),
      [ctx](const AgentPtr& agent, Completion<yorngrpc::InfoReply> asked) {
        agent->AsyncGetInfo(ctx, std::move(asked));
      },
      OutcomesCompletion<yorngrpc::InfoReply>(
          [ids, done = std::move(done)](std::vector<Result<yorngrpc::InfoReply>> infos) {
            AgentDetailTable details;
            for (std::size_t i = 0; i < ids.size(); ++i) {
              fabric::AgentDetail detail;
              // Each row has either info or err filled in, so a reader can tell an agent that
              // answered from one that did not.
              if (infos[i]) {
                detail.info = std::make_shared<const yorngrpc::InfoReply>(std::move(*infos[i]));
              } else {
                detail.err = infos[i].error();
              }
              // If an id is repeated, its later outcome replaces the earlier one.
              details.insert_or_assign(ids[i], std::move(detail));
            }
            // The table is delivered as a success even when every row holds an error.
            done(std::move(details));
          }));
}

}  // namespace qavo
