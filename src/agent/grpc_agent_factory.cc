#include "agent/grpc_agent_factory.h"

#include <utility>

#include "agent/grpc_agent.h"

namespace qavo {

AgentFactory GrpcAgentFactory(LoggerPtr logger, std::shared_ptr<metrics::HistogramVec> latency) {
  return [logger = std::move(logger), latency = std::move(latency)](const AgentEndpoint& endpoint) -> Result<AgentPtr> {
    GrpcAgentOptions options;
    options.logger = logger;
    options.latency = latency;
    options.qavo_version = endpoint.server_version;
    options.ignore_version = endpoint.ignore_version;
    auto agent = GrpcAgent::New(endpoint.id, endpoint.address, std::move(options));
    if (!agent) return Fail(agent.error());
    return AgentPtr(std::move(*agent));
  };
}

}  // namespace qavo
