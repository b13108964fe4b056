#include "clustertest/private_yorn_factory.h"

#include <memory>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "yorn/fabric_core.h"

namespace qavo {

PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter) {
  // The runs' agent calls share one queue, which lives as long as the
  // factory: every run's fabric core is closed before the factory goes.
  auto calls = std::make_shared<CallQueue>();
  return [exporter, calls](LoggerPtr logger) -> std::unique_ptr<Yorn> {
    AgentFactory agents = GrpcAgentFactory(logger, nullptr, *calls);
    return std::make_unique<FabricCore>(std::move(logger), exporter, std::move(agents));
  };
}

}  // namespace qavo
