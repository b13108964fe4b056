#include "clustertest/private_yorn_factory.h"

#include <memory>

#include "agent/call_queue.h"
#include "agent/grpc_agent_factory.h"
#include "base/executor.h"
#include "yorn/fabric_core.h"

namespace qavo {
namespace {

// What the runs' private fabric cores share: the executor of their CPU
// work and the queue their agent calls are made on. The queue goes first:
// its shutdown ends every call still in flight, so that the executor's
// join then waits for no agent.
struct PrivateFabricParts {
  Executor executor{Executor::kFanOutSlots};
  CallQueue calls;
};

}  // namespace

PrivateYornFactory GrpcPrivateYornFactory(metrics::ExporterPtr exporter) {
  // The parts live as long as the factory: every run's fabric core is
  // closed before the factory goes.
  auto parts = std::make_shared<PrivateFabricParts>();
  return [exporter, parts](LoggerPtr logger) -> std::unique_ptr<Yorn> {
    AgentFactory agents = GrpcAgentFactory(logger, nullptr, parts->calls);
    return std::make_unique<FabricCore>(std::move(logger), exporter, std::move(agents), parts->executor);
  };
}

}  // namespace qavo
