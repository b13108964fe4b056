// The per-agent fan-outs over a partition's QCUs and the gateway-link soft
// reset of its machines.

#include <fmt/format.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status_error.h"
#include "base/task_group.h"
#include "yorn.pb.h"
#include "yorn/partition_steps.h"
#include "yorn/qcu_reset.h"

namespace qavo::partition_steps {
namespace {

using HwIds = std::vector<std::uint32_t>;

// One task per agent of `qcus`, each `task(agent id, hw ids, task
// context)`, in a group that stops at the first failure.
template <typename Task>
Result<void> ForEveryAgent(const Context& ctx, const QcusByAgent& qcus, Task task) {
  TaskGroup group(ctx);
  for (const auto& [id, hw_ids] : qcus) {
    group.Go([&task, id = &id, hw_ids = &hw_ids](const Context& task_ctx) { return task(*id, *hw_ids, task_ctx); });
  }
  return group.Wait();
}

// An agent's failure as the sequences report it: its text only.
Error AgentFailure(const AgentID& id, std::string_view doing, const Error& err) {
  return Error(fmt::format("agent {}: error {} QCUs {}", id, doing, StatusErrorText(err)));
}

Result<void> SoftResetPhase(Yorn& yorn, const Context& ctx, const AgentIDs& agents,
                            yorngrpc::GatewayConfigureGwLinkSoftResetRequest::SoftResetState state) {
  yorngrpc::GatewayConfigureGwLinkSoftResetRequest request;
  (*request.mutable_state())["L0"] = state;
  (*request.mutable_state())["L1"] = state;
  TaskGroup group(ctx);
  for (const AgentID& id : agents) {
    group.Go([&yorn, &request, &id](const Context& task_ctx) -> Result<void> {
      Result<AgentPtr> agent = yorn.GetAgentByID(id);
      if (!agent) return Fail(agent.error());
      return (*agent)->GatewayConfigureSoftReset(task_ctx, request);
    });
  }
  return group.Wait();
}

}  // namespace

Result<void> AttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return ForEveryAgent(ctx, qcus,
                       [&yorn](const AgentID& id, const HwIds& hw_ids, const Context& task_ctx) -> Result<void> {
                         if (Result<void> done = yorn.AttachQcus(task_ctx, id, hw_ids); !done) {
                           return Fail(AgentFailure(id, "attaching to", done.error()));
                         }
                         return {};
                       });
}

Result<void> DetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return ForEveryAgent(ctx, qcus,
                       [&yorn](const AgentID& id, const HwIds& hw_ids, const Context& task_ctx) -> Result<void> {
                         if (Result<void> done = yorn.DetachQcus(task_ctx, id, hw_ids); !done) {
                           return Fail(AgentFailure(id, "detaching from", done.error()));
                         }
                         return {};
                       });
}

Result<bool> ResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage) {
  static constexpr QcuResetFlags kEveryReset{
      .qcu_reset = true, .soc_reset = true, .gsp_reset = true, .parity_reset = true, .pelkin_reset = true};
  std::atomic<int> with_more_stages{0};
  Result<void> done =
      ForEveryAgent(ctx, qcus, [&](const AgentID& id, const HwIds& hw_ids, const Context& task_ctx) -> Result<void> {
        Result<AgentPtr> agent = yorn.GetAgentByID(id);
        if (!agent) return Fail(agent.error());
        Result<bool> more = ResetQcusInAgent(task_ctx, **agent, hw_ids, kEveryReset, stage);
        if (!more) return Fail(AgentFailure(id, "resetting", more.error()));
        if (*more) with_more_stages.fetch_add(1, std::memory_order_relaxed);
        return {};
      });
  if (!done) return Fail(done.error());
  return with_more_stages.load() > 0;
}

Result<void> TeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return ForEveryAgent(ctx, qcus,
                       [&yorn](const AgentID& id, const HwIds& hw_ids, const Context& task_ctx) -> Result<void> {
                         Result<AgentPtr> agent = yorn.GetAgentByID(id);
                         if (!agent) return Fail(agent.error());
                         if (Result<void> done = (*agent)->QcuTeardown(task_ctx, hw_ids); !done) {
                           return Fail(AgentFailure(id, "tearing down", done.error()));
                         }
                         return {};
                       });
}

Result<void> SoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents) {
  if (Result<void> asserted =
          SoftResetPhase(yorn, ctx, agents, yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT);
      !asserted) {
    return asserted;
  }
  return SoftResetPhase(yorn, ctx, agents, yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT);
}

}  // namespace qavo::partition_steps
