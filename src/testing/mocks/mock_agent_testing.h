// MockAgent is a gMock Agent for the tests of the components that hold
// agents. Out of the box it behaves as an agent that is always there: ID and
// SetID keep the id it was made with, Details describes it with the
// unsupported platform, and every other call succeeds with an empty reply
// (gMock's defaults). Tests set expectations or actions on the calls they
// care about; wrap it in testing::NiceMock to silence the rest.
//
// Thread-safety: as gMock's mocks: calls may come from any thread;
// expectations are set before the calls they govern.
#pragma once

#include <gmock/gmock.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "agent/agent.h"
#include "yorn.pb.h"

namespace qavo::test {

class MockAgent : public Agent {
 public:
  explicit MockAgent(AgentID id) : id_(std::move(id)) {
    ON_CALL(*this, ID).WillByDefault([this] {
      std::lock_guard lock(mu_);
      return id_;
    });
    ON_CALL(*this, SetID).WillByDefault([this](AgentID new_id) {
      std::lock_guard lock(mu_);
      id_ = std::move(new_id);
    });
    ON_CALL(*this, Details).WillByDefault([this] { return AgentDetails::New(ID(), Platform::UNSUPPORTED, {}, ""); });
  }

  MOCK_METHOD(AgentID, ID, (), (const, override));
  MOCK_METHOD(void, SetID, (AgentID id), (override));
  MOCK_METHOD(Result<void>, IsValid, (), (const, override));
  MOCK_METHOD(CheckedAgentDetails, Details, (), (const, override));
  MOCK_METHOD(Result<void>, Dial, (), (override));
  MOCK_METHOD(Result<void>, Close, (), (override));
  MOCK_METHOD(Result<void>, CheckVersion, (const Context& ctx), (override));
  MOCK_METHOD(Result<std::chrono::nanoseconds>, Ping, (const Context& ctx), (override));
  MOCK_METHOD(Result<yorngrpc::InfoReply>, GetInfo, (const Context& ctx), (override));
  MOCK_METHOD(Result<yorngrpc::QcuAttributesReply>, GetQCUAttributes,
              (const Context& ctx, const yorngrpc::QcuAttributesRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::SetQcuAttributesReply>, SetQCUAttributes,
              (const Context& ctx, const yorngrpc::SetQcuAttributesRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::QCUStatusReply>, GetQCUStatus, (const Context& ctx), (override));
  MOCK_METHOD(Result<yorngrpc::NetInterfaceStatusReply>, GetNetInterfaceStatus, (const Context& ctx), (override));
  MOCK_METHOD(Result<yorngrpc::PfcNetInterfaceStatusReply>, GetPfcNetInterfaceStatus, (const Context& ctx), (override));
  MOCK_METHOD(Result<yorngrpc::PortStatusReply>, GetPortStatus,
              (const Context& ctx, const yorngrpc::PortStatusRequest& request), (override));
  MOCK_METHOD(Result<std::vector<yorngrpc::Metric>>, GetMetrics, (const Context& ctx), (override));
  MOCK_METHOD(Result<void>, QcuAttach, (const Context& ctx, const yorngrpc::QcuAttachRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuDetach, (const Context& ctx, const yorngrpc::QcuDetachRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuReady, (const Context& ctx, const yorngrpc::QcuReadyRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuForceConfigState,
              (const Context& ctx, const yorngrpc::QcuForceConfigStateRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuConfigure, (const Context& ctx, const yorngrpc::QcuConfigureRequest& request),
              (override));
  MOCK_METHOD(Result<void>, QcuLinkConfigure, (const Context& ctx, const yorngrpc::QcuLinkConfigureRequest& request),
              (override));
  MOCK_METHOD(Result<void>, QcuLinkTrainingInitialise,
              (const Context& ctx, const yorngrpc::QcuLinkTrainingInitialiseRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuLinkTrainingFinalise,
              (const Context& ctx, const yorngrpc::QcuLinkTrainingFinaliseRequest& request), (override));
  MOCK_METHOD(Result<void>, QcuLinkTeardown, (const Context& ctx, const yorngrpc::QcuLinkTeardownRequest& request),
              (override));
  MOCK_METHOD(Result<void>, QcuTraining, (const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids),
              (override));
  MOCK_METHOD(Result<void>, QcuTeardown, (const Context& ctx, const std::vector<std::uint32_t>& qcu_hw_ids),
              (override));
  MOCK_METHOD(Result<bool>, QcuReset, (const Context& ctx, const yorngrpc::QcuResetRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::GatewayStatusReply>, GetGatewayStatus, (const Context& ctx), (override));
  MOCK_METHOD(Result<void>, GatewayConfigure, (const Context& ctx, const yorngrpc::GatewayConfigureRequest& request),
              (override));
  MOCK_METHOD(Result<void>, GatewayConfigureSync,
              (const Context& ctx, const yorngrpc::GatewayConfigureSyncRequest& request), (override));
  MOCK_METHOD(Result<void>, GatewayConfigureGwLink,
              (const Context& ctx, const yorngrpc::GatewayConfigureGwLinkRequest& request), (override));
  MOCK_METHOD(Result<void>, GatewayConfigurePacketBridge,
              (const Context& ctx, const yorngrpc::GatewayConfigurePacketBridgeRequest& request), (override));
  MOCK_METHOD(Result<void>, GatewayConfigureSoftReset,
              (const Context& ctx, const yorngrpc::GatewayConfigureGwLinkSoftResetRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::GatewayConfigureSyncReply>, SetGatewayOverrideMode,
              (const Context& ctx, bool packetized_sync), (override));
  MOCK_METHOD(Result<yorngrpc::GatewayOverrideSyncReply>, OverrideSyncPorts,
              (const Context& ctx, const yorngrpc::GatewayOverrideSyncRequest& request), (override));
  MOCK_METHOD(Result<yorngrpc::ServiceStatusReply>, GetServiceStatus,
              (const Context& ctx, const yorngrpc::ServiceStatusRequest& request), (override));
  MOCK_METHOD(Result<void>, ServiceConfigure, (const Context& ctx, const yorngrpc::ServiceConfigureRequest& request),
              (override));
  MOCK_METHOD(Result<void>, ServiceTeardown, (const Context& ctx, const yorngrpc::ServiceTeardownRequest& request),
              (override));
  MOCK_METHOD(Result<void>, ConfigureTraffic, (const Context& ctx, int qcu_hw_id, int num_qcus, int dnc), (override));
  MOCK_METHOD(Result<void>, RunTraffic, (const Context& ctx, int qcu_hw_id), (override));
  MOCK_METHOD(Result<void>, StopTraffic, (const Context& ctx, int qcu_hw_id), (override));
  MOCK_METHOD(Result<yorngrpc::TrafficStatusReply>, GetTrafficStatus, (const Context& ctx), (override));
  MOCK_METHOD(Result<void>, RunGwTraffic, (const Context& ctx, const yorngrpc::GwTrafficRunRequest& request),
              (override));
  MOCK_METHOD(Result<void>, StopGwTraffic, (const Context& ctx, const yorngrpc::GwTrafficStopRequest& request),
              (override));
  MOCK_METHOD(Result<yorngrpc::GwTrafficStatusReply>, GetGwTrafficStatus,
              (const Context& ctx, const yorngrpc::GwTrafficStatusRequest& request), (override));

 private:
  std::mutex mu_;
  AgentID id_;  // guarded by mu_
};

}  // namespace qavo::test
