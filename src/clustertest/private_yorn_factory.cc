/*
 * Returns a closure that builds a new FabricCore with its own gRPC agent factory on each call,
 * holding the exporter itself but only references to the executor and call queue.
 */
#include "clustertest/private_yorn_factory.h"

#include <memory>
#include <utility>

#include "agent/agent_call_latency.h"
#include "agent/grpc_agent_factory.h"
#include "yorn/fabric_core.h"

namespace qavo {

PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter, Executor& executor, CallQueue& calls) {
  return [exporter = std::move(exporter), &executor, &calls](LoggerPtr logger) -> std::unique_ptr<Yorn> {
    std::shared_ptr<metrics::HistogramVec> latency;
    if (exporter != nullptr) latency = RegisterAgentLatencyHistogram(*exporter, *logger);
    AgentFactory agents = GrpcAgentFactory(logger, std::move(latency), calls);
    // Last use of the logger, so it can be moved here.
    return std::make_unique<FabricCore>(std::move(logger), exporter, std::move(agents), executor);
  };
}

}  // namespace qavo
