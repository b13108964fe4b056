#include "clustertest/private_yorn_factory.h"

#include "agent/grpc_agent_factory.h"
#include "yorn/fabric_core.h"

namespace qavo {

PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter) {
  return [exporter](LoggerPtr logger) -> std::unique_ptr<Yorn> {
    AgentFactory agents = GrpcAgentFactory(logger, nullptr);
    return std::make_unique<FabricCore>(std::move(logger), exporter, std::move(agents));
  };
}

}  // namespace qavo
