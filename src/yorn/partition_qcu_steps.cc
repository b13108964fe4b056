// The per-agent fan-outs over a partition's QCUs and the gateway-link soft
// reset of its machines.

#include <fmt/format.h>

#include <atomic>
#include <string_view>
#include <utility>
#include <vector>

#include "base/status_error.h"
#include "base/started_map.h"
#include "yorn.pb.h"
#include "yorn/partition_steps.h"
#include "yorn/qcu_reset.h"
#include "yorn/start_on_agent.h"

namespace qavo::partition_steps {
namespace {

using HwIds = std::vector<std::uint32_t>;

// An agent's failure as the sequences report it: its text only.
Error AgentFailure(const AgentID& id, std::string_view doing, const Error& err) {
  // With "attaching to" and a cancelled call on d0-m0 this gives "agent d0-m0: error attaching to
  // QCUs rpc error: code = Canceled desc = ...". Callers can tell failures apart by this text
  // only.
  return Error(fmt::format("agent {}: error {} QCUs {}", id, doing, StatusErrorText(err)));
}

// `done`, with a failure reported as AgentFailure.
template <typename Out>
Completion<Out> AsAgentFailure(const AgentID& id, std::string_view doing, Completion<Out> done) {
  // `doing` is kept as a view until the call ends, so it must refer to text that lives that long;
  // the callers here pass string literals.
  return [id, doing, done = std::move(done)](Result<Out> outcome) {
    if (!outcome) return done(Fail(AgentFailure(id, doing, outcome.error())));
    done(std::move(outcome));
  };
}

// Sends every agent of `qcus` the request of type Request that lists its
// QCUs, with `send`, all at once; a failure reads as AgentFailure.
template <typename Request>
Result<void> SendQcuList(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::string_view doing,
                         void (Agent::*send)(const Context&, Request, Completion<void>)) {
  // Attach and detach differ only in the request type, the wording and the agent method, which
  // come in as parameters. Each agent's request is built inside its own task from that agent's
  // hardware ids.
  return StartOnEveryAgent(
      ctx, qcus, [&](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx, Completion<void> done) {
        Request request;
        request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
        // The wrapper is around the whole of StartOnAgent, so whatever failure that reports gets
        // the agent's wording too, not only one from the call itself.
        StartOnAgent<void>(
            yorn, id, AsAgentFailure(id, doing, std::move(done)),
            [&](Agent& agent, Completion<void> sent) { (agent.*send)(call_ctx, std::move(request), std::move(sent)); });
      });
}

// One phase for all machines: asks each agent to put both links into `state` and returns once the
// outcome of the phase is known. Errors keep the agents' own wording.
Result<void> SoftResetPhase(Yorn& yorn, const Context& ctx, const AgentIDs& agents,
                            yorngrpc::GatewayConfigureGwLinkSoftResetRequest::SoftResetState state) {
  yorngrpc::GatewayConfigureGwLinkSoftResetRequest request;
  (*request.mutable_state())["L0"] = state;
  (*request.mutable_state())["L1"] = state;
  // The request is the same for every agent, so one local copy is shared by reference; it must
  // outlive the calls, which holds because the phase ends before this function returns.
  return StartedAll<void>(ctx, agents, [&](const Context& call_ctx, const AgentID& id, Completion<void> done) {
    StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> sent) {
      agent.AsyncGatewayConfigureSoftReset(call_ctx, request, std::move(sent));
    });
  });
}

}  // namespace

Result<void> AttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return SendQcuList<yorngrpc::QcuAttachRequest>(yorn, ctx, qcus, "attaching to", &Agent::AsyncQcuAttach);
}

Result<void> DetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return SendQcuList<yorngrpc::QcuDetachRequest>(yorn, ctx, qcus, "detaching from", &Agent::AsyncQcuDetach);
}

Result<bool> ResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage) {
  // The flags default to false, so a reset left out here would not be requested.
  static constexpr QcuResetFlags kEveryReset{
      .qcu_reset = true, .soc_reset = true, .gsp_reset = true, .parity_reset = true, .pelkin_reset = true};
  // The agents' completions may run on different threads, hence the atomic. Relaxed adds are
  // enough, because only the total counts and it is read after the fan-out has ended.
  std::atomic<int> with_more_stages{0};
  Result<void> done = StartOnEveryAgent(
      ctx, qcus, [&](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx, Completion<void> ended) {
        StartOnAgent<void>(yorn, id, std::move(ended), [&](Agent& agent, Completion<void> reset) {
          StartQcuReset(call_ctx, agent, hw_ids, kEveryReset, stage,
                        [&with_more_stages, id, reset = std::move(reset)](Result<bool> more) {
                          // Only the reset call's own failure is worded here; a failure reported
                          // by StartOnAgent itself passes unchanged, unlike in SendQcuList.
                          if (!more) return reset(Fail(AgentFailure(id, "resetting", more.error())));
                          if (*more) with_more_stages.fetch_add(1, std::memory_order_relaxed);
                          reset({});
                        });
        });
      });
  // After a failure the count may cover only some of the agents, so it is dropped and the error
  // returned.
  if (!done) return Fail(done.error());
  // With two agents of which one has more stages the count is 1 and the answer true; the caller
  // then sends the next stage to both.
  return with_more_stages.load() > 0;
}

// Does not use SendQcuList, because the agent's teardown takes the hardware ids themselves and not
// a request message.
Result<void> TeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return StartOnEveryAgent(
      ctx, qcus, [&yorn](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx, Completion<void> done) {
        StartOnAgent<void>(yorn, id, std::move(done), [&](Agent& agent, Completion<void> torn_down) {
          // Wraps the completion of the teardown call only, as ResetQcus does.
          agent.AsyncQcuTeardown(call_ctx, hw_ids, AsAgentFailure(id, "tearing down", std::move(torn_down)));
        });
      });
}

Result<void> StartQcuTraining(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  // Copied into a vector that keeps the map's order, so that the outcomes can be scanned in that
  // order below.
  const std::vector<QcusByAgent::value_type> entries(qcus.begin(), qcus.end());
  // No failure cancels the others, so that the one reported is the first in
  // the agents' order, whatever order they answer in.
  const std::vector<Result<void>> started =
      StartedMap<void>(entries, [&](const QcusByAgent::value_type& entry, Completion<void> done) {
        StartOnAgent<void>(yorn, entry.first, std::move(done), [&](Agent& agent, Completion<void> training) {
          agent.AsyncQcuTraining(ctx, entry.second, std::move(training));
        });
      });
  // If the second and third of three agents fail, the second's error is returned, even when the
  // third answered first. No agents means success.
  for (const Result<void>& outcome : started) {
    if (!outcome) return outcome;
  }
  return {};
}

// The two phases must stay separate calls: the first returns only when its outcome over all agents
// is known, and that wait keeps any release behind the last assert.
Result<void> SoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents) {
  if (Result<void> asserted =
          SoftResetPhase(yorn, ctx, agents, yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT);
      !asserted) {
    // A failed assert ends the step before any release is sent, also to the machines that did
    // acknowledge theirs; the caller gets the assert's error.
    return asserted;
  }
  return SoftResetPhase(yorn, ctx, agents, yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT);
}

// Interim started forms over the synchronous ones.
void StartAttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  done(AttachToQcus(yorn, ctx, qcus));
}

void StartDetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  done(DetachFromQcus(yorn, ctx, qcus));
}

void StartResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage,
                    Completion<bool> done) {
  done(ResetQcus(yorn, ctx, qcus, stage));
}

void StartTeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  done(TeardownQcus(yorn, ctx, qcus));
}

void StartSoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents, Completion<void> done) {
  done(SoftResetQcuGwLinks(yorn, ctx, agents));
}

void StartQcuTraining(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  done(StartQcuTraining(yorn, ctx, qcus));
}

}  // namespace qavo::partition_steps
