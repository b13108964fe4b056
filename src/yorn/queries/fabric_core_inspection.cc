// The inspection of every agent: each one's self-description and status.

#include "yorn/fabric_core.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/async/started_map.h"
#include "common.pb.h"
#include "qavoadmin.pb.h"
#include "yorn/queries/agent_status.h"

namespace qavo {

AgentInspection FabricCore::InspectAgents(const Context& ctx) {
  return GetAgentInfo(ctx.WithTimeout(timings_.inspect_deadline));
}

AgentInspection FabricCore::GetAgentInfo(const Context& ctx) {
  // The controller's clock is read as the questions go out: a slow agent's
  // answer is compared with the time it was asked.
  const auto local_time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  // Every question is started at once and none holds a thread while it is
  // under way, so slow agents elsewhere never delay this inspection.
  const std::vector<AgentPtr> agents = registry_.Snapshot();
  std::vector<Result<yorngrpc::InfoReply>> infos =
      StartedMap<yorngrpc::InfoReply>(agents, [&ctx](const AgentPtr& agent, Completion<yorngrpc::InfoReply> done) {
        agent->AsyncGetInfo(ctx, std::move(done));
      });

  AgentInspection inspection;
  for (std::size_t i = 0; i < agents.size(); ++i) {
    std::shared_ptr<const yorngrpc::InfoReply> reply;
    std::optional<Error> error;
    if (!infos[i]) {
      error = infos[i].error();
    } else if (Result<void> valid = agents[i]->IsValid(); !valid) {
      error = valid.error();
    } else {
      reply = std::make_shared<const yorngrpc::InfoReply>(std::move(*infos[i]));
    }
    const AgentID id = agents[i]->ID();
    inspection.statuses.insert_or_assign(id, InspectedAgentStatus(reply.get(), error, local_time));
    inspection.infos.insert_or_assign(id, std::move(reply));
  }
  return inspection;
}

}  // namespace qavo
