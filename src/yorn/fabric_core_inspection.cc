// The inspection of every agent: each one's self-description and status.

#include "yorn/fabric_core.h"

#include <chrono>
#include <memory>
#include <utility>

#include "base/parallel_map.h"
#include "common.pb.h"
#include "qavoadmin.pb.h"
#include "yorn/agent_status.h"

namespace qavo {

AgentInspection FabricCore::InspectAgents(const Context& ctx) {
  return GetAgentInfo(ctx.WithTimeout(timings_.inspect_deadline));
}

AgentInspection FabricCore::GetAgentInfo(const Context& ctx) {
  struct Answer {
    AgentID id;
    std::shared_ptr<const yorngrpc::InfoReply> reply;
    std::optional<Error> error;
  };
  // The controller's clock is read as the questions go out: a slow agent's
  // answer is compared with the time it was asked.
  const auto local_time = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  const auto answers =
      ParallelMap(ctx, registry_.Snapshot(), [](const Context& call_ctx, const AgentPtr& agent) -> Result<Answer> {
        Result<yorngrpc::InfoReply> info = agent->GetInfo(call_ctx);
        Answer answer{agent->ID(), nullptr, std::nullopt};
        if (!info) {
          answer.error = info.error();
        } else if (Result<void> valid = agent->IsValid(); !valid) {
          answer.error = valid.error();
        } else {
          answer.reply = std::make_shared<const yorngrpc::InfoReply>(std::move(*info));
        }
        return answer;
      });

  AgentInspection inspection;
  for (const Result<Answer>& answer : answers) {
    inspection.statuses.insert_or_assign(answer->id,
                                         InspectedAgentStatus(answer->reply.get(), answer->error, local_time));
    inspection.infos.insert_or_assign(answer->id, answer->reply);
  }
  return inspection;
}

}  // namespace qavo
