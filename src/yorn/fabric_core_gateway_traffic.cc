// The stop of gateway traffic on every machine of a partition.

#include "yorn.pb.h"
#include "yorn/fabric_core.h"

namespace qavo {

Result<void> FabricCore::StopGwTraffic(const Context& ctx, const fabric::Partition& partition) {
  // Every QCU a machine can have: a machine's four accelerators.
  yorngrpc::GwTrafficStopRequest request;
  for (std::uint32_t hw_id = 0; hw_id < 4; ++hw_id) (*request.mutable_qcus())[hw_id] = true;
  // One machine after the other; the first that fails ends the stop.
  for (const AgentID& id : partition.GetAgentIDs()) {
    Result<AgentPtr> agent = GetAgentByID(id);
    if (!agent) return Fail(agent.error());
    if (Result<void> stopped = (*agent)->StopGwTraffic(ctx, request); !stopped) return stopped;
  }
  return {};
}

}  // namespace qavo
