// FabricCore is the fabric core object: the implementation of Yorn. It
// holds the registered agent connections (agent_registry.h), the logger that
// receives its events and, when metrics are on, the exporter; it makes new
// connections through the agent factory it is given.
//
// Its operations are defined by concern, one file each: the registry
// (fabric_core_registry.cc), the inspection of every agent
// (fabric_core_inspection.cc), queries and single-agent commands
// (fabric_core_queries.cc), queries of a partition's or cluster's agents
// (fabric_core_partition_queries.cc), cable data (fabric_core_cable_data.cc),
// QCU-link statuses and training (fabric_core_link_status.cc), the gateway
// traffic stop (fabric_core_gateway_traffic.cc), the configure sequence
// (fabric_core_configure.cc), the teardown sequence with the traffic stop
// (fabric_core_teardown.cc), the staged reset (fabric_core_staged_reset.cc)
// and the QCUoF service check (fabric_core_services.cc); the steps they are
// built from are partition_steps.h.
//
// The server's start-up builds one with the root logger, the exporter and
// the executor it made for the process's CPU work, and calls InitMetrics;
// each cluster-test run builds a private one. The executor must outlive
// the fabric core.
//
// Thread-safety: as Yorn: every operation may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_factory.h"
#include "base/async/completion.h"
#include "base/async/in_turn.h"
#include "logging/logger.h"
#include "metrics/exporter.h"
#include "model/platform.h"
#include "yorn/agent_registry.h"
#include "yorn/gateway/gateway_link_timings.h"
#include "yorn/links/qcu_link_training.h"
#include "yorn/yorn.h"

namespace qavo {

// The fixed waits of the fabric core; tests shorten them.
struct FabricCoreTimings {
  // How long an inspection of every agent waits for their answers.
  std::chrono::nanoseconds inspect_deadline = std::chrono::seconds(2);
  QcuLinkTrainingTimings qcu_link_training;
  GatewayLinkTimings gateway_links;
};

class FabricCore final : public Yorn {
 public:
  // `exporter` is null when the process exports no metrics.
  FabricCore(LoggerPtr logger, metrics::ExporterPtr exporter, AgentFactory agent_factory, Executor& executor,
             FabricCoreTimings timings = {});
  ~FabricCore() override;
  FabricCore(const FabricCore&) = delete;
  FabricCore& operator=(const FabricCore&) = delete;

  // Makes the process's link retry counters (yorn_metrics.h) and registers
  // them with the exporter; without an exporter it does nothing.
  void InitMetrics();

  const Logger& logger() const override { return *logger_; }
  // Null when metrics are off.
  const metrics::ExporterPtr& exporter() const { return exporter_; }
  const FabricCoreTimings& timings() const { return timings_; }

  Result<void> OpenAgent(const AgentID& id, const std::string& host, std::uint32_t port,
                         const std::string& server_version, bool ignore_version) override;
  // Sets the connections up side by side on the executor: each is costly
  // local work (its channel and first connection attempt).
  Result<void> OpenAgents(const std::vector<AgentAddress>& agents, const std::string& server_version,
                          bool ignore_version) override;
  Result<void> AddAgent(AgentPtr agent) override;
  Result<void> CloseAgent(const AgentID& id) override;
  void RenameAgent(const AgentID& current, const AgentID& renamed) override;
  AgentIDs ListAgents() const override;
  std::map<AgentID, AgentPtr> Agents() const override;
  Result<AgentPtr> GetAgentByID(const AgentID& id) const override;
  Result<void> ValidateAgentPlatformType(const Context& ctx, const yorngrpc::CreateAgentRequest& request,
                                         const std::string& server_version, bool ignore_version) override;
  void Close() override;
  Executor& executor() const override { return executor_; }

  AgentInspection InspectAgents(const Context& ctx) override;
  // The same as InspectAgents without a deadline of its own.
  AgentInspection GetAgentInfo(const Context& ctx);

  AgentReplies<yorngrpc::QcuAttributesReply> GetAllQCUAttributes(const Context& ctx) override;
  AgentReplies<yorngrpc::QcuAttributesReply> GetQCUAttributes(const Context& ctx,
                                                              const yorngrpc::QcuAttributesRequest& request) override;
  AgentReplies<yorngrpc::QCUStatusReply> GetQCUStatus(const Context& ctx) override;
  AgentReplies<yorngrpc::GatewayStatusReply> GetGatewayStatus(const Context& ctx) override;
  AgentReplies<yorngrpc::NetInterfaceStatusReply> GetNetInterfaceStatus(const Context& ctx) override;
  AgentReplies<yorngrpc::PfcNetInterfaceStatusReply> GetPfcNetInterfaceStatus(const Context& ctx) override;
  StartedAgentReplies<yorngrpc::NetInterfaceStatusReply> StartGetNetInterfaceStatus(const Context& ctx) override;
  StartedAgentReplies<yorngrpc::PfcNetInterfaceStatusReply> StartGetPfcNetInterfaceStatus(const Context& ctx) override;
  AgentPings Ping(const Context& ctx) override;
  GroupedAgentReplies<yorngrpc::PortStatusReply> GetPortStatus(const Context& ctx,
                                                               const yorngrpc::PortStatusRequest& request) override;
  CableDataResult GetPortStatusJSONParsed(const Context& ctx) override;
  CableDataResult GetPortStatusJSONParsedNoFail(const Context& ctx) override;

  Result<std::vector<yorngrpc::QCUStatus>> GetPartitionQCUStatus(const Context& ctx,
                                                                 const fabric::Partition& partition) override;
  Result<std::vector<std::map<std::string, std::string>>> GetPartitionQCUAttributes(
      const Context& ctx, const fabric::Partition& partition) override;
  void StartGetPartitionQCUAttributes(const Context& ctx, const fabric::Partition& partition,
                                      Completion<std::vector<std::map<std::string, std::string>>> done) override;
  Result<RnicAddresses> GetPartitionRnics(const Context& ctx, const fabric::Partition& partition) override;
  Result<AgentDetailTable> GetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition) override;
  void StartGetPartitionRnics(const Context& ctx, const fabric::Partition& partition,
                              Completion<RnicAddresses> done) override;
  void StartGetPartitionAgentDetail(const Context& ctx, const fabric::Partition& partition,
                                    Completion<AgentDetailTable> done) override;
  Result<AgentDetailTable> GetClusterAgentDetail(const Context& ctx, const fabric::Cluster& cluster) override;

  Result<yorngrpc::QcuAttributesReply> GetAgentQCUAttributes(const Context& ctx, const AgentID& id,
                                                             const yorngrpc::QcuAttributesRequest& request) override;
  void StartGetAgentQCUAttributes(const Context& ctx, const AgentID& id, const yorngrpc::QcuAttributesRequest& request,
                                  Completion<yorngrpc::QcuAttributesReply> done) override;
  Result<yorngrpc::SetQcuAttributesReply> SetAgentQCUAttributes(
      const Context& ctx, const AgentID& id, const yorngrpc::SetQcuAttributesRequest& request) override;
  Result<void> AttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) override;
  Result<void> DetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids) override;
  void StartAttachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                       Completion<void> done) override;
  void StartDetachQcus(const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids,
                       Completion<void> done) override;

  PortLinkStatusResult GetQcuPortLinkStatuses(const Context& ctx,
                                              const std::vector<fabric::QcuLinkConnection>& links) override;
  void StartGetQcuPortLinkStatuses(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                   std::function<void(PortLinkStatusResult)> done) override;
  Result<fabric::PortLinkStatuses> GetQcuPortStatuses(const Context& ctx,
                                                      const std::vector<fabric::QcuID>& qcus) override;
  // Trains `links` until every one is ready (qcu_link_training.h), counting
  // retrainings when metrics are on.
  Result<void> EnableQcuLinkConnections(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                        const fabric::AgentQcuConfigureRequests& requests);
  // The same started: `done` receives the outcome; `links` and `requests`
  // must stay alive until then.
  void StartEnableQcuLinkConnections(const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links,
                                     const fabric::AgentQcuConfigureRequests& requests, Completion<void> done);

  Result<void> ConfigurePartition(const Context& ctx, const fabric::Partition& partition,
                                  fabric::ConfigureMode mode) override;
  Result<void> TeardownPartition(const Context& ctx, const fabric::Partition& partition) override;
  void StartConfigurePartition(const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode,
                               Completion<void> done) override;
  void StartTeardownPartition(const Context& ctx, const fabric::Partition& partition, Completion<void> done) override;
  Result<void> StagedQCUReset(const Context& ctx, const QcusByAgent& qcus) override;
  // The same started: each stage starts from the end of the one before;
  // `qcus` must stay alive until `done` has been called.
  void StartStagedQCUReset(const Context& ctx, const QcusByAgent& qcus, Completion<void> done);
  Result<void> StopTraffic(const Context& ctx, const fabric::Partition& partition) override;
  Result<void> StopGwTraffic(const Context& ctx, const fabric::Partition& partition) override;
  Result<void> CheckServiceStatus(const Context& ctx, const fabric::Partition& partition) override;

 private:
  // A new connection to `address`, dialled but not registered.
  Result<AgentPtr> DialNewAgent(const AgentAddress& address, const std::string& server_version,
                                bool ignore_version) const;
  // Dials `agent`; the error says why it cannot be registered.
  static Result<void> DialForRegistry(Agent& agent);
  // Asks every registered agent at once with `start` (agent, context,
  // completion), which starts the agent's asynchronous form, and keeps each
  // reply or error at the agent's registry position.
  template <typename Reply, typename Start>
  StartedAgentReplies<Reply> StartAskingEveryAgent(const Context& ctx, Start start);
  // The same, waited for.
  template <typename Reply, typename Start>
  AgentReplies<Reply> AskEveryAgent(const Context& ctx, Start start);
  // The connections of `ids` in order, or the first agent-not-found error.
  Result<std::vector<AgentPtr>> LookUpAll(const AgentIDs& ids) const;
  // Asks each of `ids` for its self-description; every id must be
  // registered.
  void StartGetAgentDetailByIDs(const Context& ctx, const AgentIDs& ids, Completion<AgentDetailTable> done);
  // The cable data of every agent; `tolerant` gives an agent whose data
  // does not parse ten placeholder records instead of stopping.
  CableDataResult ReadEveryAgentsCableData(const Context& ctx, bool tolerant);

  // ---- The configure sequence (fabric_core_configure.cc) ----

  using GatewayRequests = std::map<AgentID, yorngrpc::GatewayConfigureRequest>;
  // What a configure sequence keeps from its requests' building to its end
  // (fabric_core_configure.cc).
  struct ConfigureRun;
  // Asks the machines of the partition's QCUs for their self-descriptions,
  // one after the other, and checks them (fabric/partition/partition_platform.h).
  void StartGetPartitionPlatform(const Context& ctx, const fabric::Partition& partition,
                                 Completion<qavo::Platform> done);
  // Builds every request the partition's machines will be sent.
  Result<std::shared_ptr<const ConfigureRun>> PlanConfigure(const Context& ctx, const fabric::Partition& partition,
                                                            fabric::ConfigureMode mode, qavo::Platform platform);
  // The steps from the attach to the QCU-links, to run in turn; the caller
  // detaches.
  std::vector<AsyncStep> ConfigureAttachedSteps(const std::shared_ptr<const ConfigureRun>& run);
  // Sends each agent of the run its gateway request, if it has one, and
  // then its configure request; the agents at once, and the first failure
  // cancels the others.
  void StartConfigureEveryAgent(const std::shared_ptr<const ConfigureRun>& run, Completion<void> done);

  // ---- The teardown sequence (fabric_core_teardown.cc) ----

  // What a teardown sequence keeps until its end.
  struct TeardownRun;
  // The teardown's steps, to run in turn: the stops passed over, then from
  // the attach on, each failure logged to the run's log; the caller
  // detaches.
  std::vector<AsyncStep> TeardownSteps(const std::shared_ptr<const TeardownRun>& run);

  const LoggerPtr logger_;
  const metrics::ExporterPtr exporter_;
  const AgentFactory agent_factory_;
  Executor& executor_;
  const FabricCoreTimings timings_;
  AgentRegistry registry_;
};

}  // namespace qavo
