/*
 * Turns an endpoint into an undialled GrpcAgent; the returned closure owns the logger and
 * histogram but only borrows the call queue.
 */
#include "agent/grpc_agent_factory.h"

#include <utility>

#include "agent/grpc_agent.h"

namespace qavo {

AgentFactory GrpcAgentFactory(LoggerPtr logger, std::shared_ptr<metrics::HistogramVec> latency, CallQueue& calls) {
  return [logger = std::move(logger), latency = std::move(latency),
          &calls](const AgentEndpoint& endpoint) -> Result<AgentPtr> {
    GrpcAgentOptions options;
    // Copied rather than moved: the closure makes further agents from the same captures.
    options.logger = logger;
    options.calls = &calls;
    options.latency = latency;
    options.qavo_version = endpoint.server_version;
    options.ignore_version = endpoint.ignore_version;
    auto agent = GrpcAgent::New(endpoint.id, endpoint.address, std::move(options));
    if (!agent) return Fail(agent.error());
    return AgentPtr(std::move(*agent));
  };
}

}  // namespace qavo
