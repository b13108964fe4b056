/*
 * Builds the generated stubs over one shared channel. Each stub keeps its own reference to the
 * channel, and making them sends nothing to the agent.
 */
#include "agent/agent_stubs.h"

namespace qavo {

AgentStubs AgentStubs::ForChannel(const std::shared_ptr<grpc::ChannelInterface>& channel) {
  // Initializers follow the declaration order, as C++ requires; a member left out would be null.
  return AgentStubs{
      .ping = yorngrpc::PingService::NewStub(channel),
      .info = yorngrpc::InfoService::NewStub(channel),
      .status = yorngrpc::StatusService::NewStub(channel),
      .qcu = yorngrpc::QcuService::NewStub(channel),
      .service = yorngrpc::ServiceService::NewStub(channel),
      .gateway = yorngrpc::GatewayService::NewStub(channel),
      .traffic = yorngrpc::TrafficService::NewStub(channel),
      .monitoring = yorngrpc::MonitoringService::NewStub(channel),
      .version = yorngrpc::VersionService::NewStub(channel),
  };
}

}  // namespace qavo
