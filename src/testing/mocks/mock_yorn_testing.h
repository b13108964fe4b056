// MockYorn is a gMock fabric core for the tests of the components that hold
// one (the partition controller, placement, the service layer). Every call
// returns gMock's default until a test sets an action: an empty registry,
// empty replies, and a default-constructed Result, which for Result<void>
// is success. Tests set expectations or actions on the calls they care
// about; wrap it in testing::NiceMock to silence the rest. Its executor is
// a small one of its own; its logger writes nowhere.
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "logging/logger_impl.h"
#include "qavoadmin.pb.h"
#include "yorn.pb.h"
#include "yorn/yorn.h"

namespace qavo {

class MockYorn : public Yorn {
 public:
  // One attribute table per QCU.
  using AttributeTables = std::vector<std::map<std::string, std::string>>;

  // The started partition queries and sequences keep Yorn's own forms,
  // which answer at once with what the synchronous ones return, until a
  // test sets actions of its own (to hold the answers, for instance).
  MockYorn() {
    ON_CALL(*this, StartGetPartitionRnics)
        .WillByDefault([this](const Context& ctx, const fabric::Partition& partition, Completion<RnicAddresses> done) {
          Yorn::StartGetPartitionRnics(ctx, partition, std::move(done));
        });
    ON_CALL(*this, StartGetPartitionAgentDetail)
        .WillByDefault(
            [this](const Context& ctx, const fabric::Partition& partition, Completion<AgentDetailTable> done) {
              Yorn::StartGetPartitionAgentDetail(ctx, partition, std::move(done));
            });
    ON_CALL(*this, StartGetPartitionQCUAttributes)
        .WillByDefault(
            [this](const Context& ctx, const fabric::Partition& partition, Completion<AttributeTables> done) {
              Yorn::StartGetPartitionQCUAttributes(ctx, partition, std::move(done));
            });
    ON_CALL(*this, StartGetAgentQCUAttributes)
        .WillByDefault([this](const Context& ctx, const AgentID& id, const yorngrpc::QcuAttributesRequest& request,
                              Completion<yorngrpc::QcuAttributesReply> done) {
          Yorn::StartGetAgentQCUAttributes(ctx, id, request, std::move(done));
        });
    ON_CALL(*this, StartConfigurePartition)
        .WillByDefault(
            [this](const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode,
                   Completion<void> done) { Yorn::StartConfigurePartition(ctx, partition, mode, std::move(done)); });
    ON_CALL(*this, StartTeardownPartition)
        .WillByDefault([this](const Context& ctx, const fabric::Partition& partition, Completion<void> done) {
          Yorn::StartTeardownPartition(ctx, partition, std::move(done));
        });
  }

  MOCK_METHOD(Result<void>, OpenAgent,
              (const AgentID& id, const std::string& host, std::uint32_t port, const std::string& server_version,
               bool ignore_version),
              (override));
  MOCK_METHOD(Result<void>, AddAgent, (AgentPtr agent), (override));
  MOCK_METHOD(Result<void>, CloseAgent, (const AgentID& id), (override));
  MOCK_METHOD(void, RenameAgent, (const AgentID& current, const AgentID& renamed), (override));
  MOCK_METHOD(AgentIDs, ListAgents, (), (const, override));
  MOCK_METHOD((std::map<AgentID, AgentPtr>), Agents, (), (const, override));
  MOCK_METHOD(Result<AgentPtr>, GetAgentByID, (const AgentID& id), (const, override));
  MOCK_METHOD(Result<void>, ValidateAgentPlatformType,
              (const Context& ctx, const yorngrpc::CreateAgentRequest& request, const std::string& server_version,
               bool ignore_version),
              (override));
  MOCK_METHOD(void, Close, (), (override));
  Executor& executor() const override { return executor_; }
  const Logger& logger() const override { return *logger_; }

  MOCK_METHOD(AgentInspection, InspectAgents, (const Context& ctx), (override));

  MOCK_METHOD(AgentReplies<yorngrpc::QcuAttributesReply>, GetAllQCUAttributes, (const Context& ctx), (override));
  MOCK_METHOD(AgentReplies<yorngrpc::QcuAttributesReply>, GetQCUAttributes,
              (const Context& ctx, const yorngrpc::QcuAttributesRequest& request), (override));
  MOCK_METHOD(AgentReplies<yorngrpc::QCUStatusReply>, GetQCUStatus, (const Context& ctx), (override));
  MOCK_METHOD(AgentReplies<yorngrpc::GatewayStatusReply>, GetGatewayStatus, (const Context& ctx), (override));
  MOCK_METHOD(AgentReplies<yorngrpc::NetInterfaceStatusReply>, GetNetInterfaceStatus, (const Context& ctx), (override));
  MOCK_METHOD(AgentReplies<yorngrpc::PfcNetInterfaceStatusReply>, GetPfcNetInterfaceStatus, (const Context& ctx),
              (override));
  MOCK_METHOD(AgentPings, Ping, (const Context& ctx), (override));
  MOCK_METHOD(GroupedAgentReplies<yorngrpc::PortStatusReply>, GetPortStatus,
              (const Context& ctx, const yorngrpc::PortStatusRequest& request), (override));
  MOCK_METHOD(CableDataResult, GetPortStatusJSONParsed, (const Context& ctx), (override));
  MOCK_METHOD(CableDataResult, GetPortStatusJSONParsedNoFail, (const Context& ctx), (override));

  MOCK_METHOD(Result<std::vector<yorngrpc::QCUStatus>>, GetPartitionQCUStatus,
              (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD((Result<std::vector<std::map<std::string, std::string>>>), GetPartitionQCUAttributes,
              (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD(Result<RnicAddresses>, GetPartitionRnics, (const Context& ctx, const fabric::Partition& partition),
              (override));
  MOCK_METHOD(Result<AgentDetailTable>, GetPartitionAgentDetail,
              (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD(void, StartGetPartitionRnics,
              (const Context& ctx, const fabric::Partition& partition, Completion<RnicAddresses> done), (override));
  MOCK_METHOD(void, StartGetPartitionAgentDetail,
              (const Context& ctx, const fabric::Partition& partition, Completion<AgentDetailTable> done), (override));
  MOCK_METHOD(void, StartGetPartitionQCUAttributes,
              (const Context& ctx, const fabric::Partition& partition, Completion<AttributeTables> done), (override));
  MOCK_METHOD(Result<AgentDetailTable>, GetClusterAgentDetail, (const Context& ctx, const fabric::Cluster& cluster),
              (override));

  MOCK_METHOD(Result<yorngrpc::QcuAttributesReply>, GetAgentQCUAttributes,
              (const Context& ctx, const AgentID& id, const yorngrpc::QcuAttributesRequest& request), (override));
  MOCK_METHOD(void, StartGetAgentQCUAttributes,
              (const Context& ctx, const AgentID& id, const yorngrpc::QcuAttributesRequest& request,
               Completion<yorngrpc::QcuAttributesReply> done),
              (override));
  MOCK_METHOD(Result<yorngrpc::SetQcuAttributesReply>, SetAgentQCUAttributes,
              (const Context& ctx, const AgentID& id, const yorngrpc::SetQcuAttributesRequest& request), (override));
  MOCK_METHOD(Result<void>, AttachQcus,
              (const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids), (override));
  MOCK_METHOD(Result<void>, DetachQcus,
              (const Context& ctx, const AgentID& id, const std::vector<std::uint32_t>& hw_ids), (override));

  MOCK_METHOD(PortLinkStatusResult, GetQcuPortLinkStatuses,
              (const Context& ctx, const std::vector<fabric::QcuLinkConnection>& links), (override));
  MOCK_METHOD(Result<fabric::PortLinkStatuses>, GetQcuPortStatuses,
              (const Context& ctx, const std::vector<fabric::QcuID>& qcus), (override));

  MOCK_METHOD(Result<void>, ConfigurePartition,
              (const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode), (override));
  MOCK_METHOD(Result<void>, TeardownPartition, (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD(void, StartConfigurePartition,
              (const Context& ctx, const fabric::Partition& partition, fabric::ConfigureMode mode,
               Completion<void> done),
              (override));
  MOCK_METHOD(void, StartTeardownPartition,
              (const Context& ctx, const fabric::Partition& partition, Completion<void> done), (override));
  MOCK_METHOD(Result<void>, StagedQCUReset, (const Context& ctx, const QcusByAgent& qcus), (override));
  MOCK_METHOD(Result<void>, StopTraffic, (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD(Result<void>, StopGwTraffic, (const Context& ctx, const fabric::Partition& partition), (override));
  MOCK_METHOD(Result<void>, CheckServiceStatus, (const Context& ctx, const fabric::Partition& partition), (override));

 private:
  // For the fan-outs that tests run over the mock; its threads start on
  // first use.
  mutable Executor executor_{4};
  // A stream without a buffer drops what it is given.
  std::ostream discarded_{nullptr};
  const LoggerPtr logger_ = NewLogger(discarded_);
};

}  // namespace qavo
