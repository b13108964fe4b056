// The per-agent fan-outs over a partition's QCUs and the gateway-link soft
// reset of its machines.

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/async/completion.h"
#include "base/async/in_turn.h"
#include "base/async/started_map_then.h"
#include "base/error/status_error.h"
#include "yorn.pb.h"
#include "yorn/calls/await_releasing_slot.h"
#include "yorn/calls/start_on_agent.h"
#include "yorn/partition/partition_steps.h"
#include "yorn/partition/qcu_reset.h"

namespace qavo::partition_steps {
namespace {

using HwIds = std::vector<std::uint32_t>;

// An agent's failure as the sequences report it: its text only.
Error AgentFailure(const AgentID& id, std::string_view doing, const Error& err) {
  // An attach that agent "a" refuses reads "agent a: error attaching to QCUs ...", followed by the
  // status text.
  return Error(fmt::format("agent {}: error {} QCUs {}", id, doing, StatusErrorText(err)));
}

// `done`, with a failure reported as AgentFailure.
template <typename Out>
Completion<Out> AsAgentFailure(const AgentID& id, std::string_view doing, Completion<Out> done) {
  // `doing` is kept as a view, not a copy, so its text must outlive the completion. The callers
  // here pass string literals, which do.
  return [id, doing, done = std::move(done)](Result<Out> outcome) {
    if (!outcome) return done(Fail(AgentFailure(id, doing, outcome.error())));
    done(std::move(outcome));
  };
}

// Sends every agent of `qcus` the request of type Request that lists its
// QCUs, with `send`, all at once; a failure reads as AgentFailure.
template <typename Request>
void StartSendingQcuList(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::string_view doing,
                         void (Agent::*send)(const Context&, Request, Completion<void>), Completion<void> done) {
  StartOnEveryAgentThen(
      ctx, qcus,
      [&yorn, doing, send](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx, Completion<void> sent) {
        // Each agent gets a request of its own, filled with its QCUs alone, so it can be moved
        // into the call below.
        Request request;
        request.mutable_qcu_hw_ids()->Add(hw_ids.begin(), hw_ids.end());
        // The outer completion is the wrapped one, so a failure that StartOnAgent reports without
        // reaching `send` names the agent too. The callback borrows `request` and `call_ctx` from
        // this frame and therefore has to run before StartOnAgent returns.
        StartOnAgent<void>(yorn, id, AsAgentFailure(id, doing, std::move(sent)),
                           [&](Agent& agent, Completion<void> answered) {
                             (agent.*send)(call_ctx, std::move(request), std::move(answered));
                           });
      },
      std::move(done));
}

void StartSoftResetPhase(Yorn& yorn, const Context& ctx, const AgentIDs& agents,
                         yorngrpc::GatewayConfigureGwLinkSoftResetRequest::SoftResetState state,
                         Completion<void> done) {
  // One message serves every agent of the phase, with both "L0" and "L1" set to the same state.
  yorngrpc::GatewayConfigureGwLinkSoftResetRequest request;
  (*request.mutable_state())["L0"] = state;
  (*request.mutable_state())["L1"] = state;
  StartedAllThen<void>(
      ctx, agents,
      [&](const Context& call_ctx, const AgentID& id, Completion<void> ended) {
        StartOnAgent<void>(yorn, id, std::move(ended), [&](Agent& agent, Completion<void> sent) {
          // `request` is passed without a move, because the calls to the remaining agents still
          // need its contents.
          agent.AsyncGatewayConfigureSoftReset(call_ctx, request, std::move(sent));
        });
      },
      std::move(done));
}

}  // namespace

void StartAttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  StartSendingQcuList<yorngrpc::QcuAttachRequest>(yorn, ctx, qcus, "attaching to", &Agent::AsyncQcuAttach,
                                                  std::move(done));
}

Result<void> AttachToQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  // The lambda may borrow the arguments because this function returns only with the outcome that
  // `done` received.
  return AwaitReleasingSlot<void>([&](Completion<void> done) { StartAttachToQcus(yorn, ctx, qcus, std::move(done)); });
}

void StartDetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  StartSendingQcuList<yorngrpc::QcuDetachRequest>(yorn, ctx, qcus, "detaching from", &Agent::AsyncQcuDetach,
                                                  std::move(done));
}

Result<void> DetachFromQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartDetachFromQcus(yorn, ctx, qcus, std::move(done)); });
}

void StartResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage,
                    Completion<bool> done) {
  // Each call asks for all five resets; only `stage` differs from one call to the next.
  static constexpr QcuResetFlags kEveryReset{
      .qcu_reset = true, .soc_reset = true, .gsp_reset = true, .parity_reset = true, .pelkin_reset = true};
  // Counted by the agents' completions, read once the last has run.
  auto with_more_stages = std::make_shared<std::atomic<int>>(0);
  StartOnEveryAgentThen(
      ctx, qcus,
      [&yorn, stage, with_more_stages](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx,
                                       Completion<void> ended) {
        // `ended` goes in unwrapped, so a failure from StartOnAgent itself keeps its own text;
        // only a failure of the reset is reworded as AgentFailure below. StartTeardownQcus makes
        // the same split.
        StartOnAgent<void>(yorn, id, std::move(ended), [&](Agent& agent, Completion<void> reset) {
          StartQcuReset(call_ctx, agent, hw_ids, kEveryReset, stage,
                        [with_more_stages, id, reset = std::move(reset)](Result<bool> more) {
                          if (!more) return reset(Fail(AgentFailure(id, "resetting", more.error())));
                          // This counts agents, not QCUs. If three agents answer true, false and
                          // true, the count is 2 and the outcome is true. Relaxed order is enough
                          // for the increment, since no other data is published through the
                          // counter.
                          if (*more) with_more_stages->fetch_add(1, std::memory_order_relaxed);
                          reset({});
                        });
        });
      },
      [with_more_stages, done = std::move(done)](const Result<void>& ended) {
        // A failure outranks the count: the caller gets the error even if some agents had already
        // reported more stages.
        if (!ended) return done(Fail(ended.error()));
        done(with_more_stages->load() > 0);
      });
}

// A true result means at least one agent has more stages to run; this function doesn't start them,
// so the caller has to call again with another `stage`.
Result<bool> ResetQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, std::uint32_t stage) {
  return AwaitReleasingSlot<bool>(
      [&](Completion<bool> done) { StartResetQcus(yorn, ctx, qcus, stage, std::move(done)); });
}

void StartTeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  StartOnEveryAgentThen(
      ctx, qcus,
      [&yorn](const AgentID& id, const HwIds& hw_ids, const Context& call_ctx, Completion<void> ended) {
        StartOnAgent<void>(yorn, id, std::move(ended), [&](Agent& agent, Completion<void> torn_down) {
          // AsyncQcuTeardown takes the id list itself instead of a request message, which is why
          // this step doesn't go through StartSendingQcuList.
          agent.AsyncQcuTeardown(call_ctx, hw_ids, AsAgentFailure(id, "tearing down", std::move(torn_down)));
        });
      },
      std::move(done));
}

Result<void> TeardownQcus(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus) {
  return AwaitReleasingSlot<void>([&](Completion<void> done) { StartTeardownQcus(yorn, ctx, qcus, std::move(done)); });
}

void StartQcuTraining(Yorn& yorn, const Context& ctx, const QcusByAgent& qcus, Completion<void> done) {
  // One agent after the other, each started once the one before has
  // answered; the first failure ends the step, as the agent reported it.
  std::vector<AsyncStep> trainings;
  trainings.reserve(qcus.size());
  for (const auto& [id, hw_ids] : qcus) {
    // The steps hold references to `ctx` and to the entries of `qcus`, and later ones start only
    // after earlier agents have answered. The caller must keep both alive and unchanged until
    // `done` runs.
    trainings.push_back([&yorn, &ctx, &id, &hw_ids](Completion<void> trained) {
      StartOnAgent<void>(yorn, id, std::move(trained), [&ctx, &hw_ids](Agent& agent, Completion<void> training) {
        agent.AsyncQcuTraining(ctx, hw_ids, std::move(training));
      });
    });
  }
  InTurn(std::move(trainings), std::move(done));
}

// `agents` is borrowed across both phases and must live until `done` runs, whereas `ctx` is copied
// into the completion. That completion is mutable so that `done` can be moved on into the second
// phase.
void StartSoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents, Completion<void> done) {
  // No machine is released before every machine has acknowledged its
  // assert.
  StartSoftResetPhase(yorn, ctx, agents, yorngrpc::GatewayConfigureGwLinkSoftResetRequest::ASSERT,
                      [&yorn, ctx, &agents, done = std::move(done)](Result<void> asserted) mutable {
                        // If any assert fails, the step ends with that error and the DEASSERT
                        // phase isn't started for any agent.
                        if (!asserted) return done(std::move(asserted));
                        StartSoftResetPhase(yorn, ctx, agents,
                                            yorngrpc::GatewayConfigureGwLinkSoftResetRequest::DEASSERT,
                                            std::move(done));
                      });
}

Result<void> SoftResetQcuGwLinks(Yorn& yorn, const Context& ctx, const AgentIDs& agents) {
  return AwaitReleasingSlot<void>(
      [&](Completion<void> done) { StartSoftResetQcuGwLinks(yorn, ctx, agents, std::move(done)); });
}

}  // namespace qavo::partition_steps
