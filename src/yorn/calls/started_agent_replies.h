// Questions put to many agents whose answers are collected later: the
// questions go out when the object is made, so that a caller can have
// several of them under way at once and then collect each one's answers.
//
// StartedAgentCalls is the engine: one call per slot, each slot an agent or
// the error of looking it up, collected as each slot's reply or error in
// the slots' order. StartedAgentReplies is a question put to every
// registered agent, collected in registry order as AgentReplies.
//
// Thread-safety: one owner; the answers may arrive on any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/async/completion.h"
#include "base/async/context.h"
#include "base/async/wait_group.h"
#include "base/error/error.h"
#include "yorn/yorn_results.h"

namespace qavo {

template <typename Reply>
class StartedAgentCalls {
 public:
  // Starts `start(agent, ctx, done)` on the agent of every slot of `agents`,
  // which calls `done` exactly once with the agent's reply or error; a slot
  // that holds an error ends with that error, asking no one.
  template <typename Start>
  StartedAgentCalls(const Context& ctx, std::vector<Result<AgentPtr>> agents, Start start)
      : pending_(std::make_unique<Pending>(ctx.WithCancel(), std::move(agents))) {
    Pending* pending = pending_.get();
    for (std::size_t i = 0; i < pending->agents.size(); ++i) {
      Completion<Reply> done([pending, i](Result<Reply> outcome) {
        pending->outcomes[i].emplace(std::move(outcome));
        pending->ended.Done();
      });
      const Result<AgentPtr>& agent = pending->agents[i];
      if (!agent) {
        done(Fail(agent.error()));
        continue;
      }
      start(**agent, pending->ctx, std::move(done));
    }
  }

  // Calls that were not collected: those still under way are cancelled and
  // waited for.
  ~StartedAgentCalls() {
    if (!pending_) return;
    pending_->ctx.Cancel();
    pending_->ended.Wait();
  }

  StartedAgentCalls(StartedAgentCalls&&) noexcept = default;
  StartedAgentCalls& operator=(StartedAgentCalls&&) = delete;
  StartedAgentCalls(const StartedAgentCalls&) = delete;
  StartedAgentCalls& operator=(const StartedAgentCalls&) = delete;

  // Waits for every call to end: each slot's reply or error, in the order of
  // the slots. Called once.
  std::vector<Result<Reply>> Collect() {
    pending_->ended.Wait();
    std::vector<Result<Reply>> outcomes;
    outcomes.reserve(pending_->outcomes.size());
    for (std::optional<Result<Reply>>& outcome : pending_->outcomes) outcomes.push_back(std::move(*outcome));
    pending_.reset();
    return outcomes;
  }

 private:
  // The calls under way; stays put while the answers arrive.
  struct Pending {
    Pending(Context call_ctx, std::vector<Result<AgentPtr>> asked)
        : ctx(std::move(call_ctx)), agents(std::move(asked)), outcomes(agents.size()) {
      ended.Add(agents.size());
    }
    // Cancelled when the calls are abandoned.
    const Context ctx;
    // The agents asked, kept alive until their calls have ended: one closed
    // in the meantime still completes its call.
    const std::vector<Result<AgentPtr>> agents;
    // One slot per agent, filled by its call's completion.
    std::vector<std::optional<Result<Reply>>> outcomes;
    WaitGroup ended;
  };

  std::unique_ptr<Pending> pending_;
};

template <typename Reply>
class StartedAgentReplies {
 public:
  // Replies at hand already: collecting them waits for nothing.
  explicit StartedAgentReplies(AgentReplies<Reply> replies) : replies_(std::move(replies)) {}

  // Starts `start(agent, ctx, done)` on every agent of `agents`, which calls
  // `done` exactly once with the agent's reply or error.
  template <typename Start>
  StartedAgentReplies(const Context& ctx, const std::vector<AgentPtr>& agents, Start start)
      : replies_{.ids = IDsOf(agents), .replies = {}, .errors = {}},
        calls_(std::in_place, ctx, std::vector<Result<AgentPtr>>(agents.begin(), agents.end()), std::move(start)) {}

  // Waits for every answer. Called once.
  AgentReplies<Reply> Collect() {
    if (calls_) {
      std::vector<Result<Reply>> outcomes = calls_->Collect();
      calls_.reset();
      replies_.replies.reserve(outcomes.size());
      replies_.errors.reserve(outcomes.size());
      for (Result<Reply>& outcome : outcomes) {
        if (outcome) {
          replies_.replies.emplace_back(std::move(*outcome));
          replies_.errors.emplace_back();
        } else {
          replies_.replies.emplace_back();
          replies_.errors.emplace_back(std::move(outcome.error()));
        }
      }
    }
    return std::move(replies_);
  }

 private:
  static AgentIDs IDsOf(const std::vector<AgentPtr>& agents) {
    AgentIDs ids;
    ids.reserve(agents.size());
    for (const AgentPtr& agent : agents) ids.push_back(agent->ID());
    return ids;
  }

  AgentReplies<Reply> replies_;
  // The calls under way; none when the replies were at hand.
  std::optional<StartedAgentCalls<Reply>> calls_;
};

}  // namespace qavo
