// Yorn is the operation list of the fabric core: the one place through which
// the controller reaches the yorn agents. It holds one connection per
// registered machine, in the order the machines were added, and asks them
// (one agent, every agent, or the agents of a partition or cluster), carries
// out single-agent commands, collects QCU-link statuses and cable data, and
// runs a partition's configure and teardown sequences.
//
// The service layer, the partition controller and the cluster tests hold the
// fabric core through this interface; FabricCore (fabric_core.h) is the
// implementation; fakes stand in for it in tests.
//
// Agent calls go out at once in their asynchronous form (never a thread
// per agent); results keep registry order whatever order the agents answer
// in. Agent errors come back as the agent connection made them, with their
// gRPC status code.
//
// Thread-safety: every operation may be called from any thread at any time.
// Registry changes (open, close, rename) are serialised by the registry's
// own lock, which no agent call is made under: a slow agent never blocks a
// registry change, and a fan-out already under way keeps calling the agents
// it copied.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/executor.h"
#include "base/error/error.h"
#include "fabric/cluster/cluster.h"
#include "fabric/cluster/qcu_id.h"
#include "fabric/links/qcu_link.h"
#include "fabric/partition/configure_mode.h"
#include "fabric/partition/partition.h"
#include "logging/logger.h"
#include "model/agent_id.h"
#include "yorn/calls/started_agent_replies.h"
#include "yorn/yorn_results.h"

namespace yorngrpc {
class CreateAgentRequest;
class GatewayStatusReply;
class NetInterfaceStatusReply;
class PfcNetInterfaceStatusReply;
class PortStatusReply;
class PortStatusRequest;
class QCUStatus;
class QCUStatusReply;
class QcuAttributesReply;
class QcuAttributesRequest;
class SetQcuAttributesReply;
class SetQcuAttributesRequest;
}  // namespace yorngrpc

namespace qavo {

// Agent -> hardware ids of its QCUs.
using QcusByAgent = std::map<AgentID, std::vector<std::uint32_t>>;

// Where OpenAgents reaches one agent.
struct AgentAddress {
  AgentID id;
  std::string host;
  std::uint32_t port = 0;
};

class Yorn {
 public:
  virtual ~Yorn() = default;

  // ---- Registry ----

  // Connects to the agent `id` at `host`:`port` (a host containing ':' is
  // written in brackets) and registers it. The connection comes up in the
  // background: an agent that is down is registered all the same.
  virtual Result<void> OpenAgent(const AgentID& id, const std::string& host, std::uint32_t port,
                                 const std::string& server_version, bool ignore_version) = 0;
  // Opens every agent of `agents` as OpenAgent does and registers them in
  // that order, up to the first that fails, whose error is returned; the
  // agents after it are not registered. An implementation may set the
  // connections up side by side.
  virtual Result<void> OpenAgents(const std::vector<AgentAddress>& agents, const std::string& server_version,
                                  bool ignore_version);
  // Dials `agent` and appends it to the registry.
  virtual Result<void> AddAgent(AgentPtr agent) = 0;
  // Closes the first agent named `id` and unregisters it; "agent not found:
  // %s" when none is. A failed close leaves it registered.
  virtual Result<void> CloseAgent(const AgentID& id) = 0;
  // Renames every agent named `current` to `renamed`; none is no change.
  virtual void RenameAgent(const AgentID& current, const AgentID& renamed) = 0;
  // The registered agents' ids, in registry order.
  virtual AgentIDs ListAgents() const = 0;
  // A snapshot of the registry by id (a later agent of the same id wins).
  virtual std::map<AgentID, AgentPtr> Agents() const = 0;
  // The first agent named `id`, or the agent-not-found error.
  virtual Result<AgentPtr> GetAgentByID(const AgentID& id) const = 0;
  // Asks the agent a creation request names, through a temporary
  // connection, whether its platform is supported.
  virtual Result<void> ValidateAgentPlatformType(const Context& ctx, const yorngrpc::CreateAgentRequest& request,
                                                 const std::string& server_version, bool ignore_version) = 0;
  // Closes every agent and empties the registry.
  virtual void Close() = 0;
  // The executor the fabric core was given for its CPU work; the fan-outs
  // built over it (the gateway links, the cluster tests) use it too.
  virtual Executor& executor() const = 0;
  // The logger that receives the fabric core's events; the fabric tests
  // and link operations built over it (the cluster tests) log there too.
  virtual const Logger& logger() const = 0;

  // ---- Inspection ----

  // Every agent's self-description and status, within 2 s.
  virtual AgentInspection InspectAgents(const Context& ctx) = 0;

  // ---- Queries of every agent ----

  virtual AgentReplies<yorngrpc::QcuAttributesReply> GetAllQCUAttributes(const Context& ctx) = 0;
  virtual AgentReplies<yorngrpc::QcuAttributesReply> GetQCUAttributes(
      const Context& ctx, const yorngrpc::QcuAttributesRequest& request) = 0;
  virtual AgentReplies<yorngrpc::QCUStatusReply> GetQCUStatus(const Context& ctx) = 0;
  virtual AgentReplies<yorngrpc::GatewayStatusReply> GetGatewayStatus(const Context& ctx) = 0;
  virtual AgentReplies<yorngrpc::NetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx) = 0;
  virtual AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> GetPfcNetInterfaceStatus(const Context& ctx) = 0;
  // The two interface queries started: the questions go out now and the
  // replies are collected later, so that both can be under way at once. An
  // implementation may ask and wait as it starts.
  virtual StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> StartGetNetInterfaceStatus(const Context& ctx);
  virtual StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> StartGetPfcNetInterfaceStatus(const Context& ctx);
  virtual AgentPings Ping(const Context& ctx) = 0;
  virtual GroupedAgentReplies<yorngrpc::PortStatusReply> GetPortStatus(const Context& ctx,
                                                                       const yorngrpc::PortStatusRequest& request) = 0;
  // Every agent's cable data; stops at the first agent whose data does not
  // parse.
  virtual CableDataResult GetPortStatusJSONParsed(const Context& ctx) = 0;
  // Every agent's cable data; an agent whose data does not parse gets ten
  // records carrying that error. Fails only when asking the agents fails.
  virtual CableDataResult GetPortStatusJSONParsedNoFail(const Context& ctx) = 0;

  // ---- Queries of a partition's or cluster's agents ----

  virtual Result<std::vector<yorngrpc::QCUStatus>> GetPartitionQCUStatus(const Context& ctx,
                                                                         const fabric::Partition& partition) = 0;
  // One attribute table per QCU of the partition.
  virtual Result<std::vector<std::map<std::string, std::string>>> GetPartitionQCUAttributes(
      const Context& ctx, const fabric::Partition& partition) = 0;
  virtual Result<RnicAddresses> GetPartitionRnics(const Context& ctx, const fabric::Partition& partition) = 0;
  virtual Result<AgentDetailTable> GetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition) = 0;
  // Three partition queries started: the questions go out now and `done`
  // receives the answer once every agent asked has answered, on the thread
  // that ends the last call, so that nothing waits meanwhile. An
  // implementation may ask and wait as it starts.
  virtual void StartGetPartitionRnics(const Context& ctx, const fabric::Partition& partition,
                                      Completion<RnicAddresses> done);
  virtual void StartGetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition,
                                            Completion<AgentDetailTable> done);
  virtual void StartGetPartitionQCUAttributes(const Context& ctx, const fabric::Partition& partition,
                                              Completion<std::vector<std::map<std::string, std::string>>> done);
  virtual Result<AgentDetailTable> GetClusterAgentDetail(const Context& ctx, const fabric::Cluster& cluster) = 0;

  // ---- Single-agent commands ----

  virtual Result<yorngrpc::QcuAttributesReply> GetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                                                     const yorngrpc::QcuAttributesRequest& request) = 0;
  // The same started: `done` receives the agent's answer on the thread that
  // ends the call, so that many agents can be asked at once. An
  // implementation may ask and wait as it starts.
  virtual void StartGetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                          const yorngrpc::QcuAttributesRequest& request,
                                          Completion<yorngrpc::QcuAttributesReply> done);
  virtual Result<yorngrpc::SetQcuAttributesReply> SetAgentQCUAttributes(
      const Context& ctx, const AgentID& id, const yorngrpc::SetQcuAttributesRequest& request) = 0;
  virtual Result<void> AttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) = 0;
  virtual Result<void> DetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) = 0;
  // The two started: `done` receives the agent's answer on the thread that
  // ends the call. An implementation may ask and wait as it starts.
  virtual void StartAttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                               Completion<void> done);
  virtual void StartDetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                               Completion<void> done);

  // ---- QCU-link statuses ----

  // The link statuses of both ends of every connection, asked in parallel;
  // the map as far as it was filled and the first error.
  virtual PortLinkStatusResult GetQcuPortLinkStatuses(const Context& ctx,
                                                      const std::vector<fabric::QcuLinkConnection>& links) = 0;
  // The same started: `done` receives the result on the thread that ends
  // the last call; `links` must stay alive until then. An implementation
  // may ask and wait as it starts.
  virtual void StartGetQcuPortLinkStatuses(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                           std::function<void(PortLinkStatusResult)> done);
  // The link statuses of every link of the QCUs, each agent asked once.
  virtual Result<fabric::PortLinkStatuses> GetQcuPortStatuses(const Context& ctx,
                                                              const std::vector<fabric::QcuID>& qcus) = 0;

  // ---- Partition sequences ----

  virtual Result<void> ConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                          fabric::ConfigureMode mode) = 0;
  virtual Result<void> TeardownPartition(const Context& ctx, const fabric::Partition& partition) = 0;
  // The two sequences started: each step starts from the end of the step
  // before, and `done` receives the outcome on the thread that ends the
  // last; nothing waits meanwhile. `partition` must stay alive until then.
  // An implementation may run the sequence as it starts.
  virtual void StartConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                       fabric::ConfigureMode mode, Completion<void> done);
  virtual void StartTeardownPartition(const Context& ctx, const fabric::Partition& partition, Completion<void> done);
  virtual Result<void> StagedQCUReset(const Context& ctx, const QcusByAgent& qcus) = 0;
  virtual Result<void> StopTraffic(const Context& ctx, const fabric::Partition& partition) = 0;
  virtual Result<void> StopGwTraffic(const Context& ctx, const fabric::Partition& partition) = 0;
  // Whether every QCU of the partition runs its QCUoF service.
  virtual Result<void> CheckServiceStatus(const Context& ctx, const fabric::Partition& partition) = 0;
};

using YornPtr = std::shared_ptr<Yorn>;

}  // namespace qavo
